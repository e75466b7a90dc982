// The client's reading of rsync output against the server's table of real
// outputs: the same cases, the same figures.
import { describe, expect, it } from 'vitest';
import table from '../../../../tests/data/rsync_output_cases.json';
import { FigureCollector, readCount, readProgressRecord, readStatsLine, readSummaryLine, type ProgressFigures, type StatsBlock, type SummaryFigures } from './rsyncFigures';

interface Case {
  name: string;
  output: string;
  entries?: string[];
  expected: {
    stats: Record<string, number>;
    summary: Record<string, number>;
    progress: Record<string, number>;
    figures: Record<string, number | boolean>;
  };
}

const cases = table.cases as Case[];

const lines = (text: string) => text.split('\n').filter((_, i, all) => i < all.length - 1 || all[i] !== '');
const entriesOf = (c: Case) => c.entries ?? lines(c.output).filter((l) => l !== '');
const snake = (key: string) => key.replace(/[A-Z]/g, (c) => `_${c.toLowerCase()}`);
// The members a reader filled, named as in the table.
const named = (o: object) => Object.fromEntries(Object.entries(o).filter(([k, v]) => v !== undefined && k !== 'sizeUnreadable').map(([k, v]) => [snake(k), v]));

describe('rsync output table', () => {
  it('reads every count form', () => {
    for (const c of table.counts) {
      expect(readCount(c.text), c.text).toBe(c.value === null ? undefined : Number(c.value));
    }
  });

  it.each(cases.map((c) => [c.name, c] as const))('%s: --stats block and summary lines', (_, c) => {
    const stats: StatsBlock = {};
    const summary: SummaryFigures = {};
    for (const line of lines(c.output)) {
      readStatsLine(line, stats);
      readSummaryLine(line, summary);
    }
    expect(named(stats)).toEqual(c.expected.stats);
    expect(named(summary)).toEqual(c.expected.summary);
  });

  it.each(cases.map((c) => [c.name, c] as const))('%s: progress records', (_, c) => {
    const progress: ProgressFigures = {};
    for (const record of c.output.split(/[\r\n]/)) {
      if (record !== '') readProgressRecord(record, progress);
    }
    expect(named(progress)).toEqual(c.expected.progress);
  });

  it.each(cases.map((c) => [c.name, c] as const))('%s: figures of the run, however its blocks end', (_, c) => {
    const whole = new FigureCollector();
    for (const e of entriesOf(c)) whole.addEntry(e);
    expect(named(whole.figures())).toEqual(c.expected.figures);
    const strip = (b: string) => b.replace(/[\r\n]+$/, '');
    for (let cut = 1; cut + 1 < c.output.length; cut++) {
      const split = new FigureCollector();
      split.addEntry(strip(c.output.slice(0, cut)));
      split.addEntry(strip(c.output.slice(cut)));
      expect(split.figures(), `cut at ${cut}`).toEqual(whole.figures());
    }
  });
});
