import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { FAKE_ACCOUNT_SERVER } from './tests/fake-account-server.mjs';

export default defineConfig({
  root: import.meta.dirname,
  plugins: [react()],
  // Tests talk to the fake account server (tests/fake-account-server.mjs) at a loopback address.
  define: { __TROVIA_ACCOUNT_SERVER__: JSON.stringify(FAKE_ACCOUNT_SERVER) },
  resolve: { alias: { '@': import.meta.dirname } },
  test: {
    environment: 'jsdom',
    include: ['tests/unit/**/*.test.{ts,tsx}'],
    setupFiles: ['tests/unit/setup.ts'],
    css: false,
  },
});
