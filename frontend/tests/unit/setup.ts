import '@testing-library/jest-dom/vitest';
import { cleanup, configure } from '@testing-library/react';
import { afterEach } from 'vitest';

// Lazily loaded page parts are compiled on first import, which on a busy two-core machine
// takes longer than the library's default second.
configure({ asyncUtilTimeout: 5000 });

afterEach(() => cleanup());
