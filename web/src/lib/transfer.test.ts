import { describe, expect, it } from 'vitest';
import type { Machine } from '../api/types';
import { endpointText } from './labels';
import { describeTransfer, directionLabel, transferOf } from './transfer';

const nas = { id: 3, name: 'nas' } as Machine;

describe('transfer', () => {
  const cases: [string, string][] = [
    ['push', 'Copies Local server:/srv/docs → nas:/backup/docs'],
    ['pull', 'Copies nas:/backup/docs → Local server:/srv/docs'],
    ['mirror', 'Copies Local server:/srv/docs → nas:/backup/docs and deletes what is missing there'],
  ];
  it.each(cases)('%s', (direction, text) => {
    const t = transferOf(direction, endpointText([nas], null, '/srv/docs'), endpointText([nas], 3, '/backup/docs'));
    expect(describeTransfer(t)).toBe(text);
  });

  it('names unknown machines by id and unknown directions as they are', () => {
    expect(endpointText([nas], 8, '/x')).toBe('Machine #8:/x');
    expect(directionLabel('pull')).toBe('Pull');
    expect(directionLabel('sideways')).toBe('sideways');
  });
});
