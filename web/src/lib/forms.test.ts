import { describe, expect, it } from 'vitest';
import type { Machine } from '../api/types';
import {
  checkMachineForm,
  checkSyncPairForm,
  machineBody,
  machineToForm,
  NEW_MACHINE,
  NEW_SYNC_PAIR,
  syncPairBody,
  type MachineForm,
} from './forms';

describe('machine form', () => {
  const cases: { name: string; change: Partial<MachineForm>; want: string | undefined }[] = [
    { name: 'a complete form passes', change: { name: 'nas', host: '10.0.0.5' }, want: undefined },
    { name: 'blank name', change: { name: '  ', host: '10.0.0.5' }, want: 'Name and host are required' },
    { name: 'blank host', change: { name: 'nas', host: '' }, want: 'Name and host are required' },
    { name: 'colon MAC', change: { name: 'n', host: 'h', macAddress: '00:11:22:33:44:55' }, want: undefined },
    { name: 'mixed separators', change: { name: 'n', host: 'h', macAddress: '00:11-22:33-44:55' }, want: undefined },
    {
      name: 'dotted MAC',
      change: { name: 'n', host: 'h', macAddress: '0011.2233.4455' },
      want: 'Invalid MAC address format (AA:BB:CC:DD:EE:FF)',
    },
    { name: 'port out of range', change: { name: 'n', host: 'h', port: '65536' }, want: 'SSH port must be a number from 1 to 65535' },
    {
      name: 'wake timeout below 10 with Wake-on-LAN on',
      change: { name: 'n', host: 'h', wolEnabled: true, wakeTimeout: '5' },
      want: 'Wake timeout must be from 10 to 600 seconds',
    },
    { name: 'wake timeout ignored with Wake-on-LAN off', change: { name: 'n', host: 'h', wakeTimeout: '5' }, want: undefined },
    {
      name: 'check interval above 60',
      change: { name: 'n', host: 'h', wolEnabled: true, wakeInterval: '61' },
      want: 'Check interval must be from 1 to 60 seconds',
    },
  ];
  it.each(cases)('$name', ({ change, want }) => expect(checkMachineForm({ ...NEW_MACHINE, ...change })).toBe(want));

  it('sends null for empty optional texts and numbers for numbers', () => {
    const body = machineBody({ ...NEW_MACHINE, name: ' nas ', host: '10.0.0.5', sshKeyId: '3' });
    expect(body).toEqual({
      name: 'nas',
      host: '10.0.0.5',
      port: 22,
      ssh_user: 'root',
      ssh_key_id: 3,
      mac_address: null,
      wol_enabled: false,
      broadcast_addr: null,
      wake_timeout_seconds: 180,
      wake_check_interval_seconds: 5,
    });
  });

  it('fills the form from a row, with 180 and 5 for missing wake values', () => {
    const row: Machine = {
      id: 1,
      name: 'nas',
      host: 'h',
      port: 2222,
      ssh_user: 'backup',
      ssh_key_id: null,
      mac_address: null,
      wol_enabled: true,
      broadcast_addr: '127.0.0.1',
      wake_timeout_seconds: 0,
      wake_check_interval_seconds: 0,
      fingerprint_confirmed: false,
      status: 'unknown',
    };
    expect(machineToForm(row)).toMatchObject({ port: '2222', sshKeyId: '', macAddress: '', wakeTimeout: '180', wakeInterval: '5', broadcastAddr: '127.0.0.1' });
  });
});

describe('sync pair form', () => {
  it('starts as push with -aP, no patterns, enabled', () => {
    expect(NEW_SYNC_PAIR).toMatchObject({ direction: 'push', rsyncFlags: '-aP', excludePatterns: '', enabled: true });
  });

  const cases: [string, Partial<typeof NEW_SYNC_PAIR>, string | undefined][] = [
    ['blank name', { sourcePath: '/a', destPath: '/b' }, 'Name is required'],
    ['blank source', { name: 'p', destPath: '/b' }, 'Source and destination paths are required'],
    ['blank destination', { name: 'p', sourcePath: '/a', destPath: ' ' }, 'Source and destination paths are required'],
    ['complete', { name: 'p', sourcePath: '/a', destPath: '/b' }, undefined],
  ];
  it.each(cases)('%s', (_name, change, want) => expect(checkSyncPairForm({ ...NEW_SYNC_PAIR, ...change })).toBe(want));

  it('sends machine ids as numbers or null', () => {
    const body = syncPairBody({ ...NEW_SYNC_PAIR, name: 'p', sourceMachineId: '2', sourcePath: '/a/', destPath: '/b/' });
    expect(body).toEqual({
      name: 'p',
      source_machine_id: 2,
      source_path: '/a/',
      dest_machine_id: null,
      dest_path: '/b/',
      direction: 'push',
      rsync_flags: '-aP',
      exclude_patterns: '',
      enabled: true,
    });
  });
});
