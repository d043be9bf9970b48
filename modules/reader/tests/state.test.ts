import { describe, expect, it } from 'vitest';
import { makeState, readState, SCROLL_LIMIT, STATE_QUERY_BYTES } from '../src/state';

describe('view state', () => {
  it('stays within what the core accepts', () => {
    const long = makeState('я'.repeat(STATE_QUERY_BYTES), 'exact', { type: 'all' }, null, SCROLL_LIMIT + 5);
    expect(new TextEncoder().encode(long.query).length).toBeLessThanOrEqual(STATE_QUERY_BYTES);
    expect(long.query).not.toContain('\uFFFD');
    expect(long.scroll).toBe(SCROLL_LIMIT);
    expect(makeState('a', 'exact', { type: 'all' }, null, -3.2).scroll).toBe(0);
  });

  it('reads back its own form and nothing else', () => {
    const state = makeState('cat', 'full_text', { type: 'favorites' }, { dictionary_id: 'd', dictionary_version: 'v', entry_id: 'e' }, 40);
    expect(readState(JSON.parse(JSON.stringify(state)))).toEqual(state);
    expect(readState(null)).toBeNull();
    expect(readState({ ...state, state_version: 2 })).toBeNull();
    expect(readState({ ...state, mode: 'fuzzy', scope: { type: 'group' }, entry: { entry_id: 'e' } })).toMatchObject({ mode: 'combined', scope: { type: 'all' }, entry: null });
  });
});
