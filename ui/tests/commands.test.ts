// The command client sends the 62 commands the dispatcher's table is held against (one list for
// both sides), each with the keys its body reads, in order, and the values given in that order.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, beforeEach, expect, it } from 'vitest';
import { commands } from '../src/core/commands';
import { installBridge, type FakeBridge } from './bridge';

interface Known {
  name: string;
  keys: string[];
}
const list = path.resolve(
  path.dirname(fileURLToPath(import.meta.url)),
  '../../tests/support/interface_commands.json',
);
const known: Known[] = JSON.parse(fs.readFileSync(list, 'utf8')).commands;

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installBridge();
});
afterEach(() => bridge.remove());

it('has one entry per interface command, sending its keys in order', async () => {
  expect(known).toHaveLength(62);
  const entries = Object.values(commands) as ((...args: unknown[]) => Promise<unknown>)[];
  expect(entries).toHaveLength(62);
  const values = ['v0', 'v1', 'v2', 'v3', 'v4', 'v5'];
  for (const entry of entries) await entry(...values).catch(() => {});

  const sent = bridge.calls.map((call) => ({ name: call.command, args: call.args }));
  expect(sent.map((call) => call.name).sort()).toEqual(known.map((command) => command.name).sort());
  for (const { name, args } of sent) {
    // The registered state is the core's own, never sent.
    const keys = known.find((command) => command.name === name)!.keys.filter((key) => key !== 'state');
    expect(Object.keys(args), name).toEqual(keys);
    expect(Object.values(args), name).toEqual(values.slice(0, keys.length));
  }
});

it('asks for 50 events when the caller names no limit', async () => {
  await commands.recentEvents().catch(() => {});
  expect(bridge.calls).toEqual([{ command: 'recent_events', args: { limit: 50 } }]);
});
