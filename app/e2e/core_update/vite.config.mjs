// The core update journey's test run: Node, one test file at a time, caches in the build folder.
export default {
  cacheDir: process.env.WORDMERE_PANEL_BUILD ? `${process.env.WORDMERE_PANEL_BUILD}/.vite` : undefined,
  test: {
    include: ['*.e2e.ts'],
    environment: 'node',
    testTimeout: 600000,
    hookTimeout: 120000,
  },
};
