// A read-only path with a button that chooses it: the path is never typed.
export function PathField(props: {
  id: string;
  value: string;
  label?: string;
  chooseLabel: string;
  disabled?: boolean;
  placeholder?: string;
  onChoose: () => void;
}) {
  return (
    <div class="wm-path-field">
      <input
        id={props.id}
        type="text"
        readOnly
        value={props.value}
        title={props.value}
        aria-label={props.label}
        placeholder={props.placeholder}
        disabled={props.disabled}
      />
      <button
        type="button"
        class="core-nav-button"
        data-icon="groups"
        aria-label={props.chooseLabel}
        title={props.chooseLabel}
        disabled={props.disabled}
        onClick={() => props.onChoose()}
      />
    </div>
  );
}
