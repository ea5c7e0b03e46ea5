// The e-mail addresses the sign-in form offers as suggestions: a JSON array of texts in local
// storage, newest first, at most ten. Only addresses go there; passwords live in the desktop's
// credential store (rememberedPasswords in the command bridge).
import { isEmail } from './validation';

export const SAVED_EMAILS_KEY = 'trovia.savedEmails';
export const MAX_SAVED_EMAILS = 10;

// Unreadable storage or JSON is an empty list; entries that are not addresses are dropped.
export function readSavedEmails(): string[] {
  try {
    const raw = localStorage.getItem(SAVED_EMAILS_KEY);
    if (!raw) return [];
    const parsed: unknown = JSON.parse(raw);
    if (!Array.isArray(parsed)) return [];
    return parsed.filter((e): e is string => typeof e === 'string' && isEmail(e)).slice(0, MAX_SAVED_EMAILS);
  } catch {
    return [];
  }
}

// Puts the address first (an identical earlier entry is removed) and keeps ten. Returns the new
// list; an address that is not one leaves the list as it was. A failed write is ignored.
export function rememberEmail(email: string, current: string[] = readSavedEmails()): string[] {
  if (!isEmail(email)) return current;
  const next = [email, ...current.filter((e) => e !== email)].slice(0, MAX_SAVED_EMAILS);
  try {
    localStorage.setItem(SAVED_EMAILS_KEY, JSON.stringify(next));
  } catch {
    // Storage full or refused: the suggestions are a convenience only.
  }
  return next;
}
