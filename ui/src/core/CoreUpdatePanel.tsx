// The Core page of the settings: the running Core, the version the online channel offers, and
// the one step that installs it. A failed installation leaves only a restart.
import { createSignal, Show } from 'solid-js';
import { callCommand } from '../api/call-command';
import { failureCode, failureMessage } from '../api/envelope';
import { useLocaleTexts } from '../i18n/locale';
import { coreFeedConfigured } from './build-settings';
import { ModuleUpdateButton } from '../modules/ModuleUpdateButton';
import type { CoreBuildInfo } from '../settings/state';

const KEEPS_LOCK = new Set(['core_profile_close_failed', 'core_install_failed']);

export function CoreUpdatePanel(props: {
  status: CoreBuildInfo | null;
  updateVersion: string | null | undefined;
  checkError: string;
  saveState?: () => Promise<void>;
  onLocked: (locked: boolean) => void;
  onUpdateVersion: (version: string | null) => void;
}) {
  const { t } = useLocaleTexts();
  const [busy, setBusy] = createSignal(false);
  const [error, setError] = createSignal('');
  const [installFailed, setInstallFailed] = createSignal(false);

  async function step(run: () => Promise<void>) {
    setBusy(true);
    props.onLocked(true);
    setError('');
    try {
      await run();
    } catch (failure) {
      setInstallFailed(KEEPS_LOCK.has(failureCode(failure) ?? ''));
      setError(failureMessage(failure, t('Операция Core не завершилась')));
    } finally {
      setBusy(false);
      props.onLocked(installFailed());
    }
  }

  const update = () => {
    const version = props.updateVersion;
    if (!version || busy() || installFailed()) return;
    void step(async () => {
      if (props.saveState) await props.saveState();
      const answer = await callCommand<string | null>('install_online_core_update', version);
      props.onUpdateVersion(answer ?? null);
    });
  };
  const restart = () => {
    callCommand('restart_core').catch(() => {});
  };
  // A build without a release feed has no update to look for.
  const online = () => props.status?.online === true && coreFeedConfigured();
  const messageLine = () => error() || props.checkError;

  return (
    <section class="core-update-panel" aria-label={t('Обновление Core')} aria-busy={busy()}>
      <section class="core-module-details" aria-label={t('Сведения о модуле')}>
        <div class="core-module-heading">
          <h2>{t('Основа программы')}</h2>
          <Show when={online() && busy()}>
            <div class="core-module-progress">
              <progress aria-label={t('Обновление Основы')} />
              <small>{t('Обновление Основы…')}</small>
            </div>
          </Show>
        </div>
        <Show when={props.status}>
          {(status) => (
            <p class="core-module-version">
              {status().version}
              <Show when={props.updateVersion}>
                {(version) => (
                  <>
                    {' ('}
                    <strong>{version()}</strong>
                    {')'}
                  </>
                )}
              </Show>
            </p>
          )}
        </Show>
        <p class="core-module-description">{t('Управляет библиотекой, поиском и модулями Wordmere.')}</p>
        <Show
          when={messageLine() !== ''}
          fallback={
            <Show when={online() && props.updateVersion === undefined}>
              <p class="core-settings-message" role="status">
                {t('Проверяется наличие обновлений Основы…')}
              </p>
            </Show>
          }
        >
          <p class="core-settings-message" role="alert">
            {messageLine()}
          </p>
        </Show>
        <Show when={props.status?.configured && online() && !busy() && !installFailed() && props.updateVersion}>
          {(version) => (
            <div class="core-module-controls">
              <ModuleUpdateButton version={version() as string} onClick={update} />
            </div>
          )}
        </Show>
        <Show when={installFailed()}>
          <button type="button" class="wm-button core-module-action wm-button--attention" disabled={busy()} onClick={restart}>
            {t('Перезапустить Core')}
          </button>
        </Show>
      </section>
    </section>
  );
}
