// The "Update to {version}" button of the module details and the Core update panel.
import type { JSX } from 'solid-js';
import { splitProps } from 'solid-js';
import { useLocaleTexts } from '../i18n/locale';

export function ModuleUpdateButton(props: { version: string } & JSX.ButtonHTMLAttributes<HTMLButtonElement>) {
  const { t } = useLocaleTexts();
  const [own, rest] = splitProps(props, ['version']);
  return (
    <button type="button" class="wm-button core-module-action wm-button--attention" {...rest}>
      <span class="core-module-icon" data-icon="update" aria-hidden="true" /> {t('Обновить до {version}', { version: own.version })}
    </button>
  );
}
