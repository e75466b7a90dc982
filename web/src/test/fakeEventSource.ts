import type { EventSourceFactory, EventSourceLike } from '../lib/liveEvents';

/**
 * An EventSource stand-in that a test drives by name, as the server would.
 * The test setup installs it as the global EventSource; `created` lists the
 * sources made since the current test began.
 */
export class FakeEventSource implements EventSourceLike {
  static created: FakeEventSource[] = [];
  readonly listeners = new Map<string, ((event: MessageEvent) => void)[]>();
  closed = false;
  readyState = 0;

  constructor(readonly url: string) {
    FakeEventSource.created.push(this);
  }

  addEventListener(type: string, listener: (event: MessageEvent) => void): void {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), listener]);
  }

  close(): void {
    this.closed = true;
    this.readyState = 2;
  }

  /** The browser gives the stream up, as after an answer that is not a stream. */
  giveUp(): void {
    this.readyState = 2;
    this.emit('error', '');
  }

  /** Delivers one event frame "event: <name>\ndata: <data>". */
  emit(name: string, data: unknown): void {
    const text = typeof data === 'string' ? data : JSON.stringify(data);
    for (const listener of this.listeners.get(name) ?? []) listener(new MessageEvent(name, { data: text }));
  }
}

export function fakeEventSources(): { factory: EventSourceFactory; opened: FakeEventSource[] } {
  const opened: FakeEventSource[] = [];
  return {
    opened,
    factory: (url) => {
      const source = new FakeEventSource(url);
      opened.push(source);
      return source;
    },
  };
}

export function statusEvent(jobId: number, value: string, line = '') {
  return { Type: 'status', JobID: jobId, Key: 'status', Value: value, Line: line, Stream: '' };
}

export function logEvent(jobId: number, line: string, stream = 'stdout') {
  return { Type: 'log', JobID: jobId, Key: '', Value: '', Line: line, Stream: stream };
}
