// The Converter panel's build and tests, as every panel's.
import { panelConfig } from '../panel_build/vite.mjs';

export default panelConfig(import.meta.url, 'wordmereConverter');
