// The Reader panel's script: it registers itself with the page's hook while the page loads it,
// under the identity of its signed manifest.
import { mountReader, type MountContext } from './mount';
import './reader.css';

declare const __READER_MODULE_ID__: string;
declare const __READER_VERSION__: string;

const register = (window as unknown as { __WORDMERE_REGISTER_UI_MODULE__?: (registration: unknown) => void }).__WORDMERE_REGISTER_UI_MODULE__;
if (typeof register === 'function') {
  register({
    sdkMajor: 1,
    moduleId: __READER_MODULE_ID__,
    version: __READER_VERSION__,
    mount: (context: MountContext) => mountReader(context, { moduleId: __READER_MODULE_ID__, version: __READER_VERSION__ }),
  });
}
