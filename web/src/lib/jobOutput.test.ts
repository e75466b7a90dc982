import { describe, expect, it, vi } from 'vitest';
import type { JobLog } from '../api/types';
import { displayLines, JobOutput } from './jobOutput';

describe('displayLines', () => {
  const cases: [string, string, string[]][] = [
    ['one line', 'sending incremental file list', ['sending incremental file list']],
    ['an empty entry', '', ['']],
    ['several lines', 'a\nb\nc', ['a', 'b', 'c']],
    ['a trailing line feed', 'a\nb\n', ['a', 'b']],
    ['an empty line inside', 'a\n\nb', ['a', '', 'b']],
    ['progress', '\r  1%\r 50%\r100%', ['100%']],
    ['progress ending in a carriage return', ' 50%\r100%\r', ['100%']],
    ['a CRLF line end', 'a\r\nb', ['a', 'b']],
    ['progress on one of several lines', 'file.bin\n\r 10%\r 99%', ['file.bin', ' 99%']],
  ];
  it.each(cases)('%s', (_name, entry, want) => expect(displayLines(entry)).toEqual(want));
});

function shownTexts(output: JobOutput): string[] {
  return output.view().chunks.flatMap((c) => c.lines.slice(c.from, c.length).map((l) => l.text));
}

function stored(n: number): JobLog[] {
  return Array.from({ length: n }, (_, i) => ({ id: i + 1, job_id: 1, stream: 'stdout', content: `stored ${i + 1}`, timestamp: '2026-07-08T21:42:28Z' }));
}

describe('JobOutput', () => {
  it('keeps every entry and shows the newest lines up to its limit', () => {
    const output = new JobOutput(600);
    output.addStored(stored(3));
    for (let i = 1; i <= 1000; i++) output.addLive({ line: `live ${i}`, stream: i % 7 ? 'stdout' : 'stderr' });
    expect(output.entryCount).toBe(1003);
    expect(output.live).toHaveLength(1000);
    const texts = shownTexts(output);
    expect(texts).toHaveLength(600);
    expect(texts[0]).toBe('live 401');
    expect(texts.at(-1)).toBe('live 1000');
    expect(output.view().hidden).toBe(403);
  });

  it('counts the lines of multi-line entries against the limit', () => {
    const output = new JobOutput(5);
    output.addLive({ line: 'a\nb\nc', stream: 'stdout' });
    output.addLive({ line: 'd\ne\nf', stream: 'stdout' });
    expect(shownTexts(output)).toEqual(['b', 'c', 'd', 'e', 'f']);
    expect(output.view().hidden).toBe(1);
  });

  it('gives stored lines their clock time and live lines LIVE', () => {
    const output = new JobOutput();
    output.addStored(stored(1));
    output.addLive({ line: 'now', stream: 'stderr' });
    const lines = output.view().chunks.flatMap((c) => c.lines.slice(c.from, c.length));
    expect(lines.map((l) => [l.kind, l.gutter, l.stream, l.text])).toEqual([
      ['stored', '21:42:28', 'stdout', 'stored 1'],
      ['live', 'LIVE', 'stderr', 'now'],
    ]);
  });

  it('leaves full chunks untouched as lines arrive, so they need no redrawing', () => {
    const output = new JobOutput();
    for (let i = 0; i < 600; i++) output.addLive({ line: `l${i}`, stream: 'stdout' });
    const before = output.view().chunks;
    output.addLive({ line: 'one more', stream: 'stdout' });
    const after = output.view().chunks;
    expect(after.slice(0, -1)).toEqual(before.slice(0, -1));
    expect(after.at(-1)!.lines).toBe(before.at(-1)!.lines);
    expect(after.at(-1)!.length).toBe(before.at(-1)!.length + 1);
  });

  it('tells its listeners once per frame, however many entries arrive', () => {
    vi.useFakeTimers();
    try {
      const output = new JobOutput();
      const heard = vi.fn();
      output.subscribe(heard);
      const version = output.snapshot();
      for (let i = 0; i < 100; i++) output.addLive({ line: `l${i}`, stream: 'stdout' });
      expect(heard).not.toHaveBeenCalled();
      vi.advanceTimersByTime(20);
      expect(heard).toHaveBeenCalledTimes(1);
      expect(output.snapshot()).not.toBe(version);
    } finally {
      vi.useRealTimers();
    }
  });
});
