// Every call the client makes to the server, in one place, typed by what it
// sends and what it answers. Screens call these instead of building URLs.
import { request, requestBlob, requestText, requestWithHeaders } from './client';
import type { Job, JobLog, Machine, MachineInput, SSHKey, SyncPair, SyncPairInput, User } from './types';

type Options = { signal?: AbortSignal };

const post = { method: 'POST' } as const;

export const api = {
  auth: {
    me: (o: Options = {}) => request<{ user?: User }>('/api/auth/me', { ...o, handlesUnauthorized: true }),
    login: (username: string, password: string) =>
      request<{ user?: User }>('/api/auth/login', { ...post, body: { username, password }, handlesUnauthorized: true }),
    logout: () => request<void>('/api/auth/logout', { ...post, handlesUnauthorized: true }),
  },
  machines: {
    list: (o: Options = {}) => request<Machine[]>('/api/machines', o),
    create: (body: MachineInput) => request<Machine>('/api/machines', { ...post, body }),
    update: (id: number, body: MachineInput) => request<Machine>(`/api/machines/${id}`, { method: 'PUT', body }),
    remove: (id: number) => request<void>(`/api/machines/${id}`, { method: 'DELETE' }),
    testWakeOnLan: (id: number) => request<{ ok: boolean; sent: number }>(`/api/machines/${id}/test-wol`, post),
  },
  sshKeys: {
    list: (o: Options = {}) => request<SSHKey[]>('/api/ssh-keys', o),
    generate: (label: string) => request<SSHKey>('/api/ssh-keys', { ...post, body: { label, generate: true } }),
    import: (label: string, publicKey: string) => request<SSHKey>('/api/ssh-keys', { ...post, body: { label, generate: false, public_key: publicKey } }),
    remove: (id: number) => request<void>(`/api/ssh-keys/${id}`, { method: 'DELETE' }),
    privateKey: (id: number) => requestBlob(`/api/ssh-keys/${id}/private`),
  },
  syncPairs: {
    list: (o: Options = {}) => request<SyncPair[]>('/api/sync-pairs', o),
    create: (body: SyncPairInput) => request<SyncPair>('/api/sync-pairs', { ...post, body }),
    update: (id: number, body: SyncPairInput) => request<SyncPair>(`/api/sync-pairs/${id}`, { method: 'PUT', body }),
    remove: (id: number) => request<void>(`/api/sync-pairs/${id}`, { method: 'DELETE' }),
    run: (id: number) => request<Job>(`/api/sync-pairs/${id}/run`, post),
  },
  jobs: {
    /** A page of the job list; `query` as lib/jobsQuery builds it. The total is in X-Total-Count. */
    list: (query: URLSearchParams, o: Options = {}) => requestWithHeaders<Job[]>(`/api/jobs?${query.toString()}`, o),
    recent: (limit: number, o: Options = {}) => request<Job[]>(`/api/jobs?limit=${limit}`, o),
    /** The pair's newest `limit` jobs, newest first. */
    ofPair: (pairId: number, limit: number, o: Options = {}) => request<Job[]>(`/api/jobs?sync_pair_id=${pairId}&limit=${limit}`, o),
    get: (id: number, o: Options = {}) => request<Job>(`/api/jobs/${id}`, o),
    /** Without a reason the request has no body at all. */
    cancel: (id: number, reason?: string) => request<unknown>(`/api/jobs/${id}/cancel`, { ...post, body: reason ? { reason } : undefined }),
    log: (id: number, offset: number, limit: number, o: Options = {}) => request<JobLog[]>(`/api/jobs/${id}/log?offset=${offset}&limit=${limit}`, o),
    logFile: (id: number) => requestBlob(`/api/jobs/${id}/log/download`),
    /** Every job's Server-Sent Events stream, for EventSource. */
    allStreamUrl: '/api/jobs/stream',
    /** The job's Server-Sent Events stream, for EventSource. */
    streamUrl: (id: number) => `/api/jobs/${id}/log/stream?job_id=${id}`,
  },
  settings: {
    serverPublicKey: (o: Options = {}) => requestText('/api/settings/pubkey', o),
  },
};
