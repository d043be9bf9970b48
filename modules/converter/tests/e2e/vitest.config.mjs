// The end-to-end conversion: the panel's own configuration, run in node against the real core in
// the loopback host.
import base from '../../vite.config.mjs';

export default {
  ...base,
  test: {
    ...base.test,
    include: ['tests/e2e/**/*.e2e.ts'],
    environment: 'node',
    testTimeout: 300000,
    hookTimeout: 120000,
  },
};
