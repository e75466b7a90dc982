// The one request routine every screen uses. It always sends the browser's
// cookies (the session token lives in an HttpOnly cookie), sends JSON bodies
// with their content type, and turns any answer outside 2xx into an ApiError
// carrying the server's `error` text.

export class ApiError extends Error {
  readonly status: number;
  /** The `error` member of the answer body, when the body had one. */
  readonly serverMessage: string | undefined;

  constructor(message: string, status: number, serverMessage?: string) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    this.serverMessage = serverMessage;
  }
}

/** The request never got an answer (server down, connection refused, ...). */
export class NetworkError extends Error {
  constructor() {
    super('Network error');
    this.name = 'NetworkError';
  }
}

export interface RequestOptions {
  method?: string;
  /** Sent as JSON; leaving it undefined sends no body at all. */
  body?: unknown;
  signal?: AbortSignal;
  /** The caller reads a 401 itself (sign-in, the session check, logout). */
  handlesUnauthorized?: boolean;
}

// What a 401 answer means once the user is signed in: the session has ended.
// The handler gives true when it takes the user back to the sign-in screen;
// the call then never settles, since the screen that made it is going away
// and an error notice would only hide the real message.
let sessionEnded: (() => boolean) | undefined;

/** Installs (or, with undefined, removes) the handler of ended sessions. */
export function onSessionEnded(handler: (() => boolean) | undefined): void {
  sessionEnded = handler;
}

async function send(path: string, options: RequestOptions): Promise<Response> {
  const init: RequestInit = {
    method: options.method ?? 'GET',
    credentials: 'same-origin',
    signal: options.signal,
    headers: {},
  };
  if (options.body !== undefined) {
    init.headers = { 'Content-Type': 'application/json' };
    init.body = JSON.stringify(options.body);
  }
  let response: Response;
  try {
    response = await fetch(path, init);
  } catch (err) {
    if (err instanceof DOMException && err.name === 'AbortError') throw err;
    throw new NetworkError();
  }
  if (response.status === 401 && !options.handlesUnauthorized && sessionEnded?.()) return new Promise<never>(() => {});
  if (!response.ok) throw await errorFrom(response);
  return response;
}

// Error answers carry {"error": "..."}; the server sends some of them as
// text/plain, so the body is parsed whatever its declared type.
async function errorFrom(response: Response): Promise<ApiError> {
  let text = '';
  try {
    text = await response.text();
  } catch {
    // An unreadable body is treated like one that is not JSON.
  }
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    const fallback = response.statusText || `HTTP ${response.status}`;
    return new ApiError(fallback, response.status);
  }
  if (parsed !== null && typeof parsed === 'object' && typeof (parsed as { error?: unknown }).error === 'string') {
    const message = (parsed as { error: string }).error;
    return new ApiError(message, response.status, message);
  }
  return new ApiError('Request failed', response.status);
}

async function parseJson<T>(response: Response): Promise<T> {
  if (response.status === 204) return undefined as T;
  const text = await response.text();
  if (text.trim() === '') return undefined as T;
  try {
    return JSON.parse(text) as T;
  } catch {
    throw new ApiError('Invalid response from server', response.status);
  }
}

/** Sends a request and gives the parsed JSON answer (undefined for 204). */
export async function request<T>(path: string, options: RequestOptions = {}): Promise<T> {
  const response = await send(path, options);
  return parseJson<T>(response);
}

/** Like request, and also gives the answer's headers (for X-Total-Count). */
export async function requestWithHeaders<T>(
  path: string,
  options: RequestOptions = {},
): Promise<{ data: T; headers: Headers }> {
  const response = await send(path, options);
  return { data: await parseJson<T>(response), headers: response.headers };
}

/** Sends a request and gives the answer body as text. */
export async function requestText(path: string, options: RequestOptions = {}): Promise<string> {
  const response = await send(path, options);
  return response.text();
}

/** Sends a request and gives the answer body as a Blob (for downloads). */
export async function requestBlob(path: string, options: RequestOptions = {}): Promise<Blob> {
  const response = await send(path, options);
  return response.blob();
}

/** The text to show a user for a failed call. */
export function errorText(err: unknown): string {
  if (err instanceof Error && err.message) return err.message;
  return 'Request failed';
}
