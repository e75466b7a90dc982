import { describe, expect, it } from 'vitest';
import type { JobLog } from '../../api/types';
import type { LiveLine } from '../../lib/jobLogText';
import { LiveMerge } from './liveMerge';

const entry = (text: string, stream = 'stdout'): LiveLine => ({ line: text, stream });
const stored = (...texts: string[]): JobLog[] =>
  texts.map((content, i) => ({ id: i + 1, job_id: 1, stream: 'stdout', content, timestamp: '2026-07-08T21:42:28Z' }));
const shown = (merge: LiveMerge) => [...merge.storedLines.map((l) => l.content), ...merge.shownLive().map((l) => l.line)];

type Step = { connect: true } | { live: string } | { stored: string[] };

describe('LiveMerge', () => {
  const cases: { name: string; steps: Step[]; want: string[]; live: string[] }[] = [
    {
      name: 'live lines that the first read already holds are shown once',
      steps: [{ connect: true }, { live: 'l3' }, { live: 'l4' }, { stored: ['l1', 'l2', 'l3', 'l4'] }, { live: 'l5' }],
      want: ['l1', 'l2', 'l3', 'l4', 'l5'],
      live: ['l5'],
    },
    {
      name: 'stored lines whose events are still on their way are not shown again',
      steps: [{ connect: true }, { live: 'l3' }, { stored: ['l1', 'l2', 'l3', 'l4', 'l5'] }, { live: 'l4' }, { live: 'l5' }, { live: 'l6' }],
      want: ['l1', 'l2', 'l3', 'l4', 'l5', 'l6'],
      live: ['l6'],
    },
    {
      name: 'a reconnection that missed lines shows them after the reload, in their place',
      steps: [
        { connect: true },
        { stored: ['l1', 'l2'] },
        { live: 'l3' },
        { live: 'l4' },
        { connect: true },
        { live: 'l7' },
        { stored: ['l1', 'l2', 'l3', 'l4', 'l5', 'l6', 'l7'] },
        { live: 'l8' },
      ],
      want: ['l1', 'l2', 'l3', 'l4', 'l5', 'l6', 'l7', 'l8'],
      live: ['l8'],
    },
    {
      name: 'before the reload the lines of both connections stay shown, with the gap',
      steps: [{ connect: true }, { stored: ['l1'] }, { live: 'l2' }, { connect: true }, { live: 'l5' }],
      want: ['l1', 'l2', 'l5'],
      live: ['l2', 'l5'],
    },
    {
      name: 'a later connection never matches lines that were shown before it opened',
      steps: [{ connect: true }, { stored: ['same', 'same'] }, { connect: true }, { live: 'same' }],
      want: ['same', 'same', 'same'],
      live: ['same'],
    },
    {
      name: 'a line that disagrees moves the start to where the lines agree',
      steps: [{ connect: true }, { live: 'a' }, { stored: ['a', 'b', 'a', 'c'] }, { live: 'c' }, { live: 'd' }],
      want: ['a', 'b', 'a', 'c', 'd'],
      live: ['d'],
    },
    {
      name: 'entries a slow stream lost are filled in from the stored lines',
      steps: [{ connect: true }, { live: 'l1' }, { live: 'l4' }, { stored: ['l1', 'l2', 'l3', 'l4', 'l5'] }, { live: 'l5' }, { live: 'l6' }],
      want: ['l1', 'l2', 'l3', 'l4', 'l5', 'l6'],
      live: ['l6'],
    },
    {
      name: 'the same text on another stream is another entry',
      steps: [{ connect: true }, { stored: ['x'] }, { live: 'x' }],
      want: ['x', 'x'],
      live: ['x'],
    },
  ];
  it.each(cases)('$name', ({ steps, want, live }) => {
    const merge = new LiveMerge();
    for (const step of steps) {
      if ('connect' in step) merge.connect();
      else if ('live' in step) merge.add(entry(step.live, step.live === 'x' ? 'stderr' : 'stdout'));
      else merge.setStored(stored(...step.stored));
    }
    expect(shown(merge)).toEqual(want);
    expect(merge.shownLive().map((l) => l.line)).toEqual(live);
  });

  it('says what an added line did', () => {
    const merge = new LiveMerge();
    merge.connect();
    merge.add(entry('a'));
    merge.setStored(stored('a', 'b'));
    expect(merge.add(entry('b'))).toBe('absorbed');
    expect(merge.add(entry('c'))).toBe('appended');
    // Once one entry follows the stored lines, so do the later ones.
    expect(merge.add(entry('b'))).toBe('appended');
    expect(shown(merge)).toEqual(['a', 'b', 'c', 'b']);
  });

  it('shows exactly the stored lines once the job has ended', () => {
    const merge = new LiveMerge();
    merge.connect();
    for (const line of ['l1', 'l3', 'l9']) merge.add(entry(line));
    merge.setStored(stored('l1', 'l2', 'l3'));
    expect(merge.shownLive().map((l) => l.line)).toEqual(['l9']);
    merge.end();
    expect(shown(merge)).toEqual(['l1', 'l2', 'l3']);
  });

  // A run that stores its output in batches and publishes each batch after
  // storing it, a stream that drops now and then (losing what is published
  // until it connects again), and reads of the stored lines that answer
  // while more events arrive. Whenever a read has answered, the page shows
  // every line up to the newest it knows of exactly once, in order; at the
  // end it shows exactly the stored lines.
  it('shows every line exactly once, in order, through reconnections, lost events and slow reads', () => {
    let seed = 7;
    const random = () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31);
    for (let round = 0; round < 400; round++) {
      const lossy = round % 2 === 1;
      const truth: string[] = [];
      const db: string[] = [];
      const merge = new LiveMerge();
      let connected = true;
      merge.connect();
      let pendingRead: number | undefined; // the stored count the read saw
      const inFlight: string[] = []; // published, not yet delivered
      // Never a line twice or out of order; without losses, no gap either.
      const check = () => {
        const view = shown(merge);
        expect(new Set(view).size).toBe(view.length);
        const positions = view.map((line) => truth.indexOf(line));
        expect(positions).toEqual([...positions].sort((a, b) => a - b));
        if (!lossy && pendingRead === undefined) expect(view).toEqual(truth.slice(0, view.length));
      };
      for (let step = 0; step < 60; step++) {
        const r = random();
        if (r < 0.35) {
          const size = 1 + Math.floor(random() * 4);
          for (let i = 0; i < size; i++) {
            const line = `line ${truth.length + 1}`;
            truth.push(line);
            db.push(line);
            if (connected) inFlight.push(line);
          }
        } else if (r < 0.6 && inFlight.length) {
          const line = inFlight.shift()!;
          // A listener too slow to take its events loses some.
          if (!lossy || random() > 0.2) merge.add(entry(line));
        } else if (r < 0.7) {
          connected = false;
          inFlight.length = 0;
        } else if (r < 0.8 && !connected) {
          connected = true;
          merge.connect();
          pendingRead = db.length;
        } else if (r < 0.9 && pendingRead === undefined) {
          pendingRead = db.length;
        } else if (pendingRead !== undefined) {
          merge.setStored(stored(...db.slice(0, pendingRead)));
          pendingRead = undefined;
          check();
        } else {
          check();
        }
      }
      while (inFlight.length) merge.add(entry(inFlight.shift()!));
      merge.setStored(stored(...db));
      if (!lossy) expect(merge.shownLive()).toEqual([]);
      merge.end();
      expect(shown(merge)).toEqual(truth);
    }
  });
});
