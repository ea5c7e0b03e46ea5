// The sign-ins and bindings that this document started and that wait for their return link.
//
// A deep link (trovia://oauth/callback?code=…&state=…) carries a code to the account server, so
// it acts only when its `state` is the one of an attempt started here and not yet completed:
// any other page or program could open such a link. A page that starts a browser sign-in or a
// cloud-drive binding registers it first, and completes it when the return has been handled
// another way (the loopback listener, a cancel, a time-out):
//
//   beginAuthAttempt(state, { kind: 'binding', onReturn: ({ code, state }) => … });
//   …open the authorisation page…
//   completeAuthAttempt(state);   // when the flow ends without the deep link
//
// A link whose state matches is handed to the attempt's `onReturn` (for a sign-in without one:
// the account client's OAuth sign-in return) and completes the attempt, so the same link
// opened twice acts once.

export type AttemptKind = 'signin' | 'binding';

export interface AuthReturn {
  code: string;
  state: string;
}

export interface AuthAttempt {
  kind: AttemptKind;
  // Called with the code and state of the return link.
  onReturn?: (ret: AuthReturn) => void | Promise<unknown>;
}

const pending = new Map<string, AuthAttempt>();

// Registers an attempt under `state` (a non-empty text the authorisation page hands back).
// A second attempt with the same state replaces the first.
export function beginAuthAttempt(state: string, attempt: AuthAttempt): void {
  if (state === '') throw new Error('an authorisation attempt needs a state');
  pending.set(state, attempt);
}

// Ends the attempt of `state`; a return link for it is ignored from now on.
export function completeAuthAttempt(state: string): void {
  pending.delete(state);
}

export function isPendingAttempt(state: string | null | undefined): boolean {
  return !!state && pending.has(state);
}

// Removes and returns the attempt of `state`, or undefined when none is pending.
export function takeAuthAttempt(state: string | null | undefined): AuthAttempt | undefined {
  if (!state) return undefined;
  const attempt = pending.get(state);
  pending.delete(state);
  return attempt;
}

// A fresh unguessable state for an attempt this document starts itself.
export function newAttemptState(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}
