// The Converter's view: the drop zone and file choice, the core's questions about archives, what
// was found, where the result goes, and the conversion's progress and outcome.
import { createSignal, For, Match, Show, Switch } from 'solid-js';
import { problemText, type Problem } from './problems';
import { isRunning, type ArchiveListing, type PasswordPrompt } from './records';
import type { Converter } from './conversion';
import type { Translate } from './texts';

const FORMAT_LABEL = { dsl: 'DSL', mdx: 'MDX/MDD' } as const;

function ProblemLine(props: { problem: Problem | null }) {
  return (
    <Show when={props.problem}>
      {(problem) => (
        <p class="converter-problem" role="alert">
          {problemText(problem())}
        </p>
      )}
    </Show>
  );
}

function sizeText(bytes: number, t: Translate): string {
  if (bytes < 1024) return `${bytes} ${t('байт')}`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} ${t('КБ')}`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} ${t('МБ')}`;
}

function PasswordForm(props: { prompt: PasswordPrompt; converter: Converter; t: Translate }) {
  const [password, setPassword] = createSignal('');
  const busy = () => props.converter.state.step !== 'idle';
  return (
    <form
      class="converter-prompt"
      onSubmit={(event) => {
        event.preventDefault();
        const text = password();
        setPassword('');
        void props.converter.answerPassword(text);
      }}
    >
      <p>{props.t('Архив защищён паролем: {name}', { name: props.prompt.file_name })}</p>
      <p class="converter-note">{props.t('Осталось попыток: {count}', { count: props.prompt.attempts_left })}</p>
      <div class="converter-row">
        <input
          class="converter-input"
          type="password"
          autocomplete="off"
          aria-label={props.t('Пароль')}
          placeholder={props.t('Пароль')}
          value={password()}
          onInput={(event) => setPassword(event.currentTarget.value)}
        />
        <button class="wm-button wm-button--accent" type="submit" disabled={busy()}>
          {props.t('Открыть')}
        </button>
        <button class="wm-button" type="button" disabled={busy()} onClick={() => void props.converter.cancelPrompt()}>
          {props.t('Отмена')}
        </button>
      </div>
    </form>
  );
}

function ArchiveChoice(props: { listing: ArchiveListing; converter: Converter; t: Translate }) {
  const busy = () => props.converter.state.step !== 'idle';
  return (
    <div class="converter-prompt">
      <p>{props.t('В архиве несколько словарей. Выберите один:')}</p>
      <ul class="converter-archive">
        <For each={props.listing.items}>
          {(item) => (
            <li>
              <button class="wm-button" type="button" disabled={busy()} onClick={() => void props.converter.chooseFromArchive(item.id)}>
                {item.name}
              </button>
            </li>
          )}
        </For>
      </ul>
      <button class="wm-button" type="button" disabled={busy()} onClick={() => void props.converter.cancelPrompt()}>
        {props.t('Отмена')}
      </button>
    </div>
  );
}

export function Panel(props: { converter: Converter; t: Translate }) {
  const c = props.converter;
  const s = c.state;
  const t = props.t;
  const busy = () => s.step !== 'idle';
  const running = () => isRunning(s.job);

  return (
    <section class="converter" aria-label={t('Конвертер словарей')}>
      <h2 class="converter-title">{t('Конвертер словарей')}</h2>
      <ProblemLine problem={s.capabilityProblem} />

      <div class="converter-source">
        <div class="wm-dictionary-drop converter-drop" classList={{ 'converter-drop--over': s.dragging }}>
          <svg aria-hidden="true">
            <rect x="1" y="1" width="100%" height="100%" rx="10" ry="10" />
          </svg>
          {t('Перетащите сюда словарь DSL или MDX с его файлами')}
        </div>
        <div class="converter-row">
          <button class="wm-button wm-button--accent" type="button" disabled={busy()} onClick={() => void c.choose()}>
            {t('Выбрать файлы')}
          </button>
          <Show when={s.clipboard}>
            {(candidate) => (
              <span class="converter-clipboard">
                <span>{t('В буфере обмена: {name}', { name: candidate().file_name })}</span>
                <button class="wm-button" type="button" disabled={busy()} onClick={() => void c.takeClipboard()}>
                  {t('Взять из буфера обмена')}
                </button>
              </span>
            )}
          </Show>
        </div>
        <Show when={busy()}>
          <div class="converter-step" aria-live="polite">
            <Show when={s.download} fallback={<p>{t('Подготовка источника…')}</p>}>
              {(download) => (
                <>
                  <p>
                    {t('Загрузка {name}: {done}', {
                      name: download().file_name,
                      done:
                        typeof download().total === 'number'
                          ? `${sizeText(download().completed, t)} / ${sizeText(download().total as number, t)}`
                          : sizeText(download().completed, t),
                    })}
                  </p>
                  <Show when={typeof download().total === 'number' && (download().total as number) > 0} fallback={<progress class="wm-dictionary-progress" />}>
                    <progress class="wm-dictionary-progress" max={download().total as number} value={download().completed} />
                  </Show>
                </>
              )}
            </Show>
          </div>
        </Show>
        <Switch>
          <Match when={s.prompt?.status === 'password' && (s.prompt as PasswordPrompt)}>
            {(prompt) => <PasswordForm prompt={prompt()} converter={c} t={t} />}
          </Match>
          <Match when={s.prompt?.status === 'archive_dictionaries' && (s.prompt as ArchiveListing)}>
            {(listing) => <ArchiveChoice listing={listing()} converter={c} t={t} />}
          </Match>
        </Switch>
        <ProblemLine problem={s.sourceProblem} />
      </div>

      <Show when={s.selection}>
        {(selection) => (
          <div class="converter-found">
            <h3>{t('Найдено')}</h3>
            <p class="converter-path">{selection().display_path}</p>
            <dl>
              <dt>{t('Файлы')}</dt>
              <dd class="converter-files">{selection().file_names.join(', ')}</dd>
              <dt>{t('Формат')}</dt>
              <dd class="converter-format">
                {selection().format ? FORMAT_LABEL[selection().format!] : ''}
                {' → '}
                {selection().format ? FORMAT_LABEL[selection().format === 'dsl' ? 'mdx' : 'dsl'] : ''}
              </dd>
            </dl>
            <button class="wm-button" type="button" disabled={s.starting} onClick={() => void c.removeSelection()}>
              {t('Убрать')}
            </button>
          </div>
        )}
      </Show>

      <div class="converter-output">
        <div class="converter-row">
          <span class="converter-caption">{t('Папка результата')}</span>
          <span class="converter-folder">{s.folder ?? ''}</span>
          <button class="wm-button" type="button" disabled={running()} onClick={() => void c.chooseFolder()}>
            {t('Изменить')}
          </button>
        </div>
        <ProblemLine problem={s.folderProblem} />
        <label class="converter-row">
          <span class="converter-caption">{t('Имя результата')}</span>
          <input
            class="converter-input converter-name"
            type="text"
            placeholder={t('по названию словаря')}
            value={s.name}
            onInput={(event) => c.setName(event.currentTarget.value)}
          />
        </label>
        <Show when={s.selection?.format === 'dsl' && s.capabilities && !s.capabilities.mdict}>
          <p class="converter-note">{t('Для вывода в MDX/MDD установите модуль экспорта MDX/MDD')}</p>
        </Show>
        <button class="wm-button wm-button--accent converter-convert" type="button" disabled={!c.canConvert()} onClick={() => void c.convert()}>
          {t('Конвертировать в {format}', { format: FORMAT_LABEL[c.target() ?? (s.selection?.format === 'mdx' ? 'dsl' : 'mdx')] })}
        </button>
        <ProblemLine problem={s.jobProblem} />
      </div>

      <Show when={s.job}>
        {(job) => (
          <div class="converter-job" aria-live="polite">
            <progress class="wm-dictionary-progress" max={100} value={job().percent} />
            <Switch>
              <Match when={job().phase === 'preparing'}>
                <p>{t('Подготовка словаря…')}</p>
              </Match>
              <Match when={job().phase === 'exporting'}>
                <p>{t('Конвертация…')}</p>
              </Match>
              <Match when={job().phase === 'ready'}>
                <p class="converter-done">{t('Готово: {path}', { path: job().result ?? '' })}</p>
              </Match>
              <Match when={job().phase === 'cancelled'}>
                <p>{t('Конвертация отменена')}</p>
              </Match>
              <Match when={job().phase === 'failed'}>
                <p class="converter-problem" role="alert">
                  {job().error ? problemText({ text: job().error!.message || t('Конвертация не удалась'), code: job().error!.code }) : t('Конвертация не удалась')}
                </p>
              </Match>
            </Switch>
            <div class="converter-row">
              <Show when={running()}>
                <button class="wm-button" type="button" onClick={() => void c.cancel()}>
                  {t('Остановить')}
                </button>
              </Show>
              <Show when={!running() && job().can_retry}>
                <button class="wm-button" type="button" disabled={s.starting} onClick={() => void c.retry()}>
                  {t('Повторить')}
                </button>
              </Show>
            </div>
          </div>
        )}
      </Show>
    </section>
  );
}
