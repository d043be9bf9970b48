declare module 'virtual:wordmere-frame-runtime' {
  const source: string;
  export default source;
}
declare module '*.svg?raw' {
  const text: string;
  export default text;
}
