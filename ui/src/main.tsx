import { render } from 'solid-js/web';
import './shell';
import { App } from './App';
import { startProbeHost } from './host/probes';
import './styles.css';

startProbeHost();
const root = document.getElementById('app');
if (root) render(() => <App />, root);
