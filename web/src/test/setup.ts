import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { afterEach, beforeEach, vi } from 'vitest';
import { FakeEventSource } from './fakeEventSource';

// jsdom has no EventSource; screens that follow a stream get one a test can drive.
beforeEach(() => {
  FakeEventSource.created = [];
  vi.stubGlobal('EventSource', FakeEventSource);
});

afterEach(() => cleanup());
