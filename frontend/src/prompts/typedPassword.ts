/**
 * Passwords typed for one coming SSH connection, kept in memory only: the one
 * typed in the server editor for its Save and connect, and the last one
 * answered to a password question (a connection test's), which the editor
 * takes for the connection that follows the test.
 */
import type { PasswordQuestion } from "./model";

const LIFETIME_MS = 60_000;

interface Typed {
  readonly host: string;
  readonly username: string;
  readonly password: string;
  readonly at: number;
}

let offered: Typed | null = null;
let answered: Typed | null = null;

const same = (t: Typed, host: string, username: string) => t.host === host.trim().toLowerCase() && t.username === username;

/** The password answers the next password question of this host and user, within a minute. */
export function offerTypedPassword(host: string, username: string, password: string, now = Date.now()): void {
  offered = { host: host.trim().toLowerCase(), username, password, at: now };
}

/** The offered password when it fits this question; any password question ends the offer. */
export function takeOffered(q: PasswordQuestion, now = Date.now()): string | null {
  const typed = offered;
  offered = null;
  if (!typed || q.kind !== undefined || q.reason !== undefined || now - typed.at > LIFETIME_MS) return null;
  return same(typed, q.host ?? "", q.username ?? "") ? typed.password : null;
}

export function noteAnswered(q: PasswordQuestion, password: string, now = Date.now()): void {
  answered = q.kind === undefined ? { host: (q.host ?? "").trim().toLowerCase(), username: q.username ?? "", password, at: now } : null;
}

/** The password answered since `since` to a question of this host and user; taken once. */
export function takeAnswered(host: string, username: string, since: number): string | null {
  const typed = answered;
  if (!typed || typed.at < since || !same(typed, host, username)) return null;
  answered = null;
  return typed.password;
}
