// The kit's select with the page's look; its list opens inside .core-shell so the theme holds.
import { Select as Kit } from '@kobalte/core/select';

export interface Option {
  value: string;
  label: string;
}

export function Select(props: {
  value: string;
  options: Option[];
  label?: string;
  labelledBy?: string;
  id?: string;
  disabled?: boolean;
  onChange: (value: string) => void;
}) {
  const mount = () => document.querySelector('.core-shell') ?? document.body;
  const selected = () =>
    props.options.find((o) => o.value === props.value) ?? { value: props.value, label: props.value };
  return (
    <Kit<Option>
      class="wm-select"
      options={props.options}
      optionValue="value"
      optionTextValue="label"
      value={selected()}
      disabled={props.disabled}
      onChange={(option) => option && props.onChange(option.value)}
      itemComponent={(item) => (
        <Kit.Item item={item.item}>
          <Kit.ItemLabel>{item.item.rawValue.label}</Kit.ItemLabel>
        </Kit.Item>
      )}
    >
      <Kit.HiddenSelect />
      <Kit.Trigger
        class="wm-select-trigger"
        id={props.id}
        aria-label={props.label}
        aria-labelledby={props.labelledBy}
      >
        <Kit.Value<Option>>{(state) => state.selectedOption()?.label ?? selected().label}</Kit.Value>
        <Kit.Icon class="wm-select-icon">
          <svg viewBox="0 0 10 6" width="10" height="6" aria-hidden="true">
            <path d="M0 0h10L5 6z" fill="currentColor" />
          </svg>
        </Kit.Icon>
      </Kit.Trigger>
      <Kit.Portal mount={mount()}>
        <Kit.Content class="wm-select-overlay">
          <Kit.Listbox />
        </Kit.Content>
      </Kit.Portal>
    </Kit>
  );
}
