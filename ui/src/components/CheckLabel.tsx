// The kit's two-state check box inside a wm-check-label row.
import { Checkbox } from '@kobalte/core/checkbox';
import type { JSX } from 'solid-js';

export function CheckLabel(props: {
  checked: boolean;
  disabled?: boolean;
  class?: string;
  onChange: (checked: boolean) => void;
  children: JSX.Element;
}) {
  return (
    <Checkbox
      as="label"
      class={props.class ? `wm-check-label ${props.class}` : 'wm-check-label'}
      checked={props.checked}
      disabled={props.disabled}
      onChange={(checked: boolean) => props.onChange(checked)}
    >
      <Checkbox.Input />
      <Checkbox.Control class="wm-check-box">
        <Checkbox.Indicator>
          <svg class="wm-check-tick" viewBox="0 0 10 10" aria-hidden="true">
            <path d="M1.5 5.2 4 7.5l4.5-5" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linecap="round" />
          </svg>
        </Checkbox.Indicator>
      </Checkbox.Control>
      <span>{props.children}</span>
    </Checkbox>
  );
}
