// The module manager's frame: the settings navigation and the module list on the left, the
// current settings page or the module details on the right.
import type { JSX } from 'solid-js';

export interface ModuleManagerProps {
  activate: (operationId: string) => Promise<void>;
  showDetails: boolean;
  locked: boolean;
  onSelect: () => void;
  onUpdates: (available: boolean) => void;
  navigation: JSX.Element;
  content: JSX.Element;
}

export function ModuleManager(props: ModuleManagerProps) {
  return (
    <div class="core-module-manager">
      <div class="core-module-columns">
        <div class="core-module-picker">{props.navigation}</div>
        <div class="core-module-content">{props.content}</div>
      </div>
    </div>
  );
}
