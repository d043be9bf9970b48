// A planned change of the module set, for review before it runs.
import { createSignal, For, Show } from 'solid-js';
import { CheckLabel } from '../components/CheckLabel';
import { useLocaleTexts } from '../i18n/locale';
import type { Review } from './types';

export function changeLines(review: Review, t: (key: string) => string): string[] {
  const { previous, next } = review.plan;
  const ids = [...Object.keys(previous), ...Object.keys(next).filter((id) => !(id in previous))];
  return ids
    .filter((id) => JSON.stringify(previous[id]) !== JSON.stringify(next[id]))
    .map((id) => `${id}: ${previous[id]?.version ?? t('не активен')} → ${next[id]?.version ?? t('отключён')}`);
}

export function InstallReview(props: { review: Review; busy: boolean; onApply: (afterJobs: boolean) => void; onCancel: () => void }) {
  const { t } = useLocaleTexts();
  const [afterJobs, setAfterJobs] = createSignal(false);
  return (
    <section class="core-install-review" aria-label={t('План изменения модулей')}>
      <h3>{t('План изменения модулей')}</h3>
      <ul>
        <For each={changeLines(props.review, t)}>{(line) => <li>{line}</li>}</For>
      </ul>
      <p>
        {`${t('Загрузка:')} ${props.review.plan.download_bytes} ${t('байт. Необходимо свободного места:')} ${props.review.plan.space.total_bytes} ${t('байт.')}`}
      </p>
      <p>{`${t('Текущая ревизия активного набора:')} ${props.review.plan.base_revision}${t('. Словари и пользовательские данные сохраняются.')}`}</p>
      <Show when={props.review.active_jobs > 0}>
        <p>{`${t('Сейчас выполняется задач:')} ${props.review.active_jobs}${t('. Они продолжат работу с закреплёнными версиями.')}`}</p>
        <CheckLabel class="core-install-after-jobs" checked={afterJobs()} disabled={props.busy} onChange={setAfterJobs}>
          {t('Применить после завершения текущих задач; при выходе ожидание прервётся')}
        </CheckLabel>
      </Show>
      <div class="wm-dialog-actions">
        <button
          type="button"
          class="wm-button wm-button--attention"
          data-action="apply-module-plan"
          disabled={props.busy}
          onClick={() => props.onApply(props.review.active_jobs > 0 && afterJobs())}
        >
          {t('Применить план')}
        </button>
        <button type="button" class="wm-button" disabled={props.busy} onClick={() => props.onCancel()}>
          {t('Отмена')}
        </button>
      </div>
    </section>
  );
}
