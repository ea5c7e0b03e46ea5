import '@testing-library/jest-dom/vitest';
import { cleanup, configure } from '@testing-library/react';
import { afterEach } from 'vitest';

// Lazily loaded page parts are compiled on first import, which on a busy two-core machine
// takes longer than the library's default second.
configure({ asyncUtilTimeout: 5000 });

afterEach(() => cleanup());

// jsdom has no layout, so no ResizeObserver; the slider asks for one to measure its thumb.
// Nothing is ever resized here, so an observer that never reports is exact.
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
};
