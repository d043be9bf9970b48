// Files the tests read as text through the bundler.
declare module '*?raw' {
  const text: string;
  export default text;
}
