import { render } from 'solid-js/web';
import './shell';
import { App } from './App';
import './styles.css';

const root = document.getElementById('app');
if (root) render(() => <App />, root);
