// The full mark for the toolbar, inline so that its wordmark can take the text colour.
import logoSource from './assets/wordmere-logo.svg?raw';

export const logoMarkup: string = logoSource.slice(logoSource.indexOf('<svg'));
