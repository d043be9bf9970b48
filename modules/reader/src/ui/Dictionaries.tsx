// The Dictionaries page: import (file dialog, drop, clipboard) with each job's progress and
// outcome, and the list of installed dictionaries with their sizes, status and favourites, to
// edit, update from a file, export or remove.
import { createSignal, For, onCleanup, onMount, Show } from 'solid-js';
import { problemText } from '../errors';
import { isRunning, type ExportController } from '../library/exports';
import { canRetry, type ImportController, type ImportJob } from '../library/imports';
import type { LibraryController } from '../library/library';
import { typeIntoField } from '../search/type-to-search';
import { stageText, t } from '../texts';
import type { DictionaryItem } from '../types';

export function ImportArea(props: { imports: ImportController; dropping: boolean; readOnly: boolean }) {
  const imports = props.imports;
  const [password, setPassword] = createSignal('');
  return (
    <div class="reader-imports">
      <div class="reader-import-row">
        <button type="button" class="wm-button wm-button--accent" disabled={props.readOnly || imports.busy()} onClick={() => void imports.choose()}>
          {t('Импортировать…')}
        </button>
        <div class="wm-dictionary-drop reader-drop" classList={{ 'reader-drop--active': props.dropping }} aria-live="polite">
          {props.dropping ? t('Отпустите, чтобы импортировать') : t('Перетащите файлы словаря сюда')}
        </div>
      </div>
      <Show when={imports.offer()}>
        {(offer) => (
          <div class="reader-offer" role="status">
            <span class="reader-icon" data-icon="paste" aria-hidden="true" />
            <span>
              {t('На буфере обмена есть словарь:')} <strong>{offer().file_name}</strong>
              {offer().count > 1 ? ` (+${offer().count - 1})` : ''}
            </span>
            <button type="button" class="wm-button wm-button--accent" disabled={imports.busy()} onClick={() => void imports.importOffer()}>
              {t('Импортировать')}
            </button>
            <button type="button" class="wm-button" onClick={() => imports.dismissOffer()}>
              {t('Не сейчас')}
            </button>
          </div>
        )}
      </Show>
      <Show when={imports.prompt()}>
        {(prompt) => {
          const p = prompt();
          if (p.kind === 'duplicate') return <DuplicateQuestion imports={imports} dictionary={p.dictionary.title} label={p.label} />;
          if (p.kind === 'password') {
            // What is typed goes into the field, Enter opens the archive, Escape gives up on it.
            let field: HTMLInputElement | undefined;
            return (
              <form
                class="reader-prompt reader-password"
                ref={(form) => {
                  // Each question starts with an empty field (a given-up answer is not kept).
                  setPassword('');
                  escapeCancels(form, () => imports.cancelPrompt());
                  // The form's document is the page's once the form is in it.
                  let stop = () => {};
                  onMount(() => (stop = typeIntoField(form.ownerDocument, () => field ?? null, false)));
                  onCleanup(() => stop());
                }}
                onSubmit={(e) => {
                  e.preventDefault();
                  const value = password();
                  setPassword('');
                  void imports.answerPassword(value);
                }}
              >
                <label>
                  {t('Пароль архива')} <strong>{p.fileName}</strong>
                  <input
                    type="password"
                    class="reader-input"
                    ref={(input) => {
                      field = input;
                      focusSoon(input);
                    }}
                    value={password()} onInput={(e) => setPassword(e.currentTarget.value)} autocomplete="off" />
                </label>
                <Show when={p.wrong}>
                  <span class="core-error reader-password-wrong" role="alert">{t('Неверный пароль')}</span>
                </Show>
                <span class="reader-muted">
                  {t('Осталось попыток:')} {p.attemptsLeft}
                </span>
                <button type="submit" class="wm-button wm-button--accent">{t('Открыть')}</button>
                <button type="button" class="wm-button" onClick={() => imports.cancelPrompt()}>{t('Отмена')}</button>
              </form>
            );
          }
          return (
            <div class="reader-prompt" role="dialog" aria-label={t('Какой словарь импортировать?')} ref={(box) => escapeCancels(box, () => imports.cancelPrompt())}>
              <p>{t('Какой словарь импортировать?')}</p>
              <ul>
                <For each={p.items}>
                  {(item, at) => (
                    <li>
                      <button type="button" class="reader-link-button" ref={(button) => at() === 0 && focusSoon(button)} onClick={() => void imports.chooseArchiveItem(item.id)}>
                        {item.name}
                      </button>
                    </li>
                  )}
                </For>
              </ul>
              <button type="button" class="wm-button" onClick={() => imports.cancelPrompt()}>{t('Отмена')}</button>
            </div>
          );
        }}
      </Show>
      <Show when={imports.problem()}>{(p) => <p class="core-error reader-problem" role="alert">{t(problemText(p()))}</p>}</Show>
      <ul class="reader-jobs">
        <For each={imports.jobs()}>{(job) => <JobLine job={job} imports={imports} readOnly={props.readOnly} />}</For>
      </ul>
    </div>
  );
}

// "Already in the library": the safe answer (a copy) is the default one: it is highlighted, it
// takes the caret where the web engine lets it, and Enter anywhere but on another control gives
// it. Escape anywhere in the panel drops the question and imports nothing.
function DuplicateQuestion(props: { imports: ImportController; dictionary: string; label: string }) {
  const imports = props.imports;
  let box!: HTMLDivElement;
  const keys = (e: KeyboardEvent) => {
    if (e.defaultPrevented || e.repeat) return;
    if (e.key === 'Enter' && !(e.target instanceof Element && e.target.closest('button, input, textarea, select, a, [contenteditable]'))) {
      e.preventDefault();
      void imports.answerDuplicate(false);
    }
  };
  onMount(() => box.ownerDocument.addEventListener('keydown', keys));
  onCleanup(() => box.ownerDocument.removeEventListener('keydown', keys));
  return (
    <div ref={(el) => { box = el; escapeCancels(el, () => imports.cancelPrompt()); }} class="reader-prompt reader-duplicate" role="alertdialog" aria-label={t('Этот словарь уже есть')}>
      <p>
        {t('Этот словарь уже есть в библиотеке:')} <strong>{props.dictionary}</strong>
      </p>
      <p class="reader-muted">{props.label}</p>
      <button type="button" class="wm-button wm-button--accent reader-duplicate-copy" ref={focusSoon} disabled={imports.busy()} onClick={() => void imports.answerDuplicate(false)}>
        {t('Добавить копию')}
      </button>
      <button type="button" class="wm-button reader-duplicate-update" disabled={imports.busy()} onClick={() => void imports.answerDuplicate(true)}>
        {t('Обновить словарь')}
      </button>
      <button type="button" class="wm-button" onClick={() => imports.cancelPrompt()}>{t('Отмена')}</button>
    </div>
  );
}

// Escape anywhere in the panel gives up on the question while it is shown.
function escapeCancels(box: HTMLElement, cancel: () => void) {
  const keys = (e: KeyboardEvent) => {
    if (e.defaultPrevented || e.key !== 'Escape') return;
    e.preventDefault();
    cancel();
  };
  onMount(() => box.ownerDocument.addEventListener('keydown', keys));
  onCleanup(() => box.ownerDocument.removeEventListener('keydown', keys));
}

// Puts the caret on a question's default answer once the question is in the page and its
// answers can be taken (they wait while the step that asked is still finishing).
function focusSoon(element: HTMLButtonElement | HTMLInputElement) {
  const view = element.ownerDocument.defaultView;
  const put = (tries: number) => {
    if (element.isConnected && !element.disabled) element.focus({ preventScroll: true });
    else if (tries > 0) view?.requestAnimationFrame(() => put(tries - 1));
  };
  view?.requestAnimationFrame(() => put(30));
}

// One import job: its stage and one bar for the whole job while it runs, with «Отмена»; its
// outcome, a Retry when it failed or was stopped, and, for a new dictionary named as an older
// one, whether it is that one's new edition.
function JobLine(props: { job: ImportJob; imports: ImportController; readOnly: boolean }) {
  const imports = props.imports;
  const retryable = () => canRetry(props.job);
  return (
    <li class="reader-job" data-job={props.job.jobId} data-stage={props.job.stage}>
      <div class="reader-job-head">
        <span class="reader-job-label">{props.job.label}</span>
        <span class="reader-muted reader-job-stage">{stageText(props.job.stoppedByClose ? 'interrupted' : props.job.stage)}</span>
        <Show when={!props.job.finished}>
          <button type="button" class="wm-button reader-job-cancel" disabled={props.readOnly || props.job.cancelling} onClick={() => void imports.cancel(props.job.jobId)}>
            {t('Отмена')}
          </button>
        </Show>
        <Show when={retryable()}>
          <button type="button" class="wm-button wm-button--accent reader-job-retry" disabled={props.readOnly || props.job.retrying} onClick={() => void imports.retry(props.job.jobId)}>
            {t('Повторить')}
          </button>
        </Show>
        <Show when={props.job.finished && !props.job.edition}>
          <button type="button" class="reader-link-button reader-job-close" onClick={() => imports.forget(props.job.jobId)}>{t('Скрыть')}</button>
        </Show>
      </div>
      <Show when={!props.job.finished}>
        <progress class="wm-dictionary-progress" value={Math.round(props.job.share * 1000)} max={1000} />
      </Show>
      <Show when={props.job.problem}>{(p) => <p class="core-error reader-problem" role="alert">{t(problemText(p()))}</p>}</Show>
      <Show when={props.job.missingResources > 0}>
        <p class="reader-job-warning" role="status">
          <Show
            when={props.job.resourcesTaken}
            fallback={props.job.target !== null ? t('Статьи новой версии ссылаются на картинки и звуки, которых в ней нет:') : t('Статьи ссылаются на картинки и звуки, которых нет в словаре:')}
          >
            {props.job.target !== null ? t('Статьи новой версии ссылаются на картинки и звуки, которых нет в выбранных ресурсах:') : t('Статьи ссылаются на картинки и звуки, которых нет в выбранных ресурсах:')}
          </Show>{' '}
          <strong class="reader-job-missing">{props.job.missingResources.toLocaleString()}</strong>.
          <Show when={!props.job.resourcesTaken}>
            {' '}
            {t('Чтобы они были, выберите вместе со словарём его архив ресурсов (.files.zip).')}
          </Show>
        </p>
      </Show>
      <Show when={props.job.edition}>
        {(older) => (
          <div
            class="reader-prompt reader-edition"
            role="alertdialog"
            aria-label={t('Новое издание словаря?')}
            onKeyDown={(e) => {
              if (e.key === 'Escape') {
                e.preventDefault();
                void imports.answerEdition(props.job.jobId, false);
              }
            }}
          >
            <p>
              {t('В библиотеке уже есть словарь с этим названием:')} <strong>{older().title}</strong>. {t('Это его новое издание?')}
            </p>
            <button type="button" class="wm-button wm-button--accent reader-edition-keep" onClick={() => void imports.answerEdition(props.job.jobId, false)}>
              {t('Оставить оба')}
            </button>
            <button type="button" class="wm-button reader-edition-replace" onClick={() => void imports.answerEdition(props.job.jobId, true)}>
              {t('Заменить прежний')}
            </button>
          </div>
        )}
      </Show>
    </li>
  );
}

// The row's export: what runs or ran for this dictionary, its progress, where the result went
// or what failed (in words, the code stays in the log).
function ExportLine(props: { item: DictionaryItem; exports: ExportController }) {
  const view = () => {
    const current = props.exports.current();
    return current && current.dictionaryId === props.item.dictionary_id ? current : null;
  };
  return (
    <Show when={view()}>
      {(v) => (
        <div class="reader-export" data-phase={v().phase} role="status">
          <Show when={isRunning(v().phase)}>
            <span>{v().target === 'dsl' ? t('Экспорт в DSL…') : t('Экспорт в MDX/MDD…')}</span>
            <progress class="wm-dictionary-progress" value={v().percent} max={100} />
            <button type="button" class="wm-button" onClick={() => void props.exports.cancel()}>{t('Отмена')}</button>
          </Show>
          <Show when={v().phase === 'ready'}>
            <span>{t('Сохранено в')}</span> <span class="reader-export-result">{v().result}</span>
          </Show>
          <Show when={v().phase === 'cancelled'}>
            <span>{t('Экспорт отменён')}</span>
          </Show>
          <Show when={v().phase === 'failed'}>
            <span class="core-error reader-export-problem" role="alert">
              {t('Экспорт не удался:')} {t(v().problem ? problemText(v().problem!) : '')}
            </span>
          </Show>
          <Show when={!isRunning(v().phase)}>
            <button type="button" class="reader-link-button" onClick={() => props.exports.dismiss()}>{t('Скрыть')}</button>
          </Show>
        </div>
      )}
    </Show>
  );
}

function DictionaryRow(props: { item: DictionaryItem; library: LibraryController; imports: ImportController; exports: ExportController; readOnly: boolean }) {
  const library = props.library;
  const exports = props.exports;
  const [editing, setEditing] = createSignal(false);
  const [confirming, setConfirming] = createSignal(false);
  const [title, setTitle] = createSignal('');
  const [description, setDescription] = createSignal('');
  let removeButton: HTMLButtonElement | undefined;
  let cancelButton: HTMLButtonElement | undefined;
  // The caret moves inside the click or key that asks or answers: the web engine lets a panel's
  // frame move it only then.
  const ask = () => {
    setConfirming(true);
    cancelButton?.focus({ preventScroll: true });
  };
  const keep = () => {
    setConfirming(false);
    removeButton?.focus({ preventScroll: true });
  };
  library.loadDetails(props.item);
  const details = () => library.detailsOf(props.item);
  const ready = () => props.item.headwords_ready;

  return (
    <li class="reader-dictionary" data-dictionary={props.item.dictionary_id}>
      <div class="reader-dictionary-head">
        <button
          type="button"
          class="reader-square-icon"
          aria-pressed={props.item.favorite}
          aria-label={props.item.favorite ? t('Убрать из избранного') : t('В избранное')}
          title={props.item.favorite ? t('Убрать из избранного') : t('В избранное')}
          disabled={props.readOnly}
          onClick={() => void library.favorite(props.item.dictionary_id, !props.item.favorite)}
        >
          <span class="reader-icon" data-icon={props.item.favorite ? 'bookmarked' : 'bookmark'} aria-hidden="true" />
        </button>
        <span class="reader-dictionary-title">{props.item.title}</span>
        <Show when={library.tagOf(props.item.dictionary_id)}>{(tag) => <span class="reader-muted reader-dictionary-tag">{tag()}</span>}</Show>
        <span class="reader-muted reader-dictionary-size">
          <Show when={details()?.entries != null}>
            {details()!.entries!.toLocaleString()} {t('статей')} ·{' '}
          </Show>
          {ready() ? t('готов') : t('индексируется')}
        </span>
        <button type="button" class="reader-square-icon" aria-label={t('Изменить')} title={t('Изменить')} disabled={props.readOnly} onClick={() => {
          setTitle(props.item.title);
          setDescription(details()?.description ?? '');
          setEditing(!editing());
        }}>
          <span class="reader-icon" data-icon="edit" aria-hidden="true" />
        </button>
        <button type="button" class="reader-square-icon reader-remove" ref={removeButton} aria-label={t('Удалить')} title={t('Удалить')} disabled={props.readOnly} onClick={ask}>
          <span class="reader-icon" data-icon="delete" aria-hidden="true" />
        </button>
      </div>
      <Show when={details()?.description && !editing()}>
        <p class="reader-muted reader-dictionary-description">{details()!.description}</p>
      </Show>
      <div class="reader-dictionary-actions">
        <button type="button" class="wm-button reader-update" disabled={props.readOnly || props.imports.busy()} onClick={() => void props.imports.updateFrom(props.item)}>
          {t('Обновить из файла…')}
        </button>
        <button type="button" class="wm-button reader-export-dsl" disabled={!exports.canExport('dsl')} onClick={() => void exports.start(props.item, 'dsl')}>
          {t('Экспорт в DSL')}
        </button>
        <Show when={exports.capabilities()?.mdict}>
          <button type="button" class="wm-button reader-export-mdx" disabled={!exports.canExport('mdx')} onClick={() => void exports.start(props.item, 'mdx')}>
            {t('Экспорт в MDX/MDD')}
          </button>
        </Show>
      </div>
      <ExportLine item={props.item} exports={exports} />
      <Show when={confirming()}>
        {/* The safe answer takes the caret; Escape gives it too, and the caret goes back. */}
        <div class="reader-confirm" role="alertdialog" aria-label={t('Удалить словарь?')} ref={(box) => escapeCancels(box, keep)}>
          <span>{t('Удалить словарь?')}</span>
          <button type="button" class="wm-button wm-button--attention" onClick={() => { setConfirming(false); void library.remove(props.item.dictionary_id); }}>
            {t('Да, удалить')}
          </button>
          <button type="button" class="wm-button reader-confirm-cancel" ref={cancelButton} onClick={keep}>{t('Отмена')}</button>
        </div>
      </Show>
      <Show when={editing()}>
        <form class="reader-edit" onSubmit={(e) => {
          e.preventDefault();
          void library.edit(props.item.dictionary_id, title(), description()).then((ok) => ok && setEditing(false));
        }}>
          <label>{t('Название')}<input class="reader-input" value={title()} maxLength={200} onInput={(e) => setTitle(e.currentTarget.value)} /></label>
          <label>{t('Описание')}<textarea class="reader-input" rows={3} value={description()} onInput={(e) => setDescription(e.currentTarget.value)} /></label>
          <div class="reader-edit-actions">
            <button type="submit" class="wm-button wm-button--accent" disabled={title().trim() === ''}>{t('Сохранить')}</button>
            <button type="button" class="wm-button" onClick={() => setEditing(false)}>{t('Отмена')}</button>
          </div>
        </form>
      </Show>
    </li>
  );
}

export function Dictionaries(props: { library: LibraryController; imports: ImportController; exports: ExportController; dropping: boolean; readOnly: boolean }) {
  const exports = props.exports;
  return (
    <div class="reader-page reader-dictionaries">
      <h1 class="reader-heading">{t('Словари')}</h1>
      <ImportArea imports={props.imports} dropping={props.dropping} readOnly={props.readOnly} />
      <Show when={props.library.problem()}>{(p) => <p class="core-error reader-problem" role="alert">{problemText(p())}</p>}</Show>
      <Show when={!props.library.loading() && props.library.dictionaries().length === 0}>
        <p class="reader-muted">{t('Словарей пока нет')}</p>
      </Show>
      <Show when={props.library.dictionaries().length > 0}>
        <div class="reader-export-folder">
          <span class="reader-muted">{t('Папка экспорта:')}</span>
          <span class="reader-export-folder-path">{exports.capabilities()?.folder ?? ''}</span>
          <button type="button" class="reader-link-button" disabled={!exports.canExport('dsl')} onClick={() => void exports.chooseFolder()}>
            {t('Выбрать папку…')}
          </button>
        </div>
        <Show when={exports.problem()}>{(p) => <p class="core-error reader-problem" role="alert">{t(problemText(p()))}</p>}</Show>
      </Show>
      <ul class="reader-dictionary-list">
        <For each={props.library.dictionaries()}>
          {(item) => <DictionaryRow item={item} library={props.library} imports={props.imports} exports={exports} readOnly={props.readOnly} />}
        </For>
      </ul>
    </div>
  );
}
