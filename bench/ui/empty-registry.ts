// The screen registry of the empty-shell build: the shell alone, every route on its placeholder.
// Benchmarks compare a screen's build against this one.
import type { Component } from 'vue';
import type { ScreenName } from '../../ui/src/screens/registry';

export const screens: Partial<Record<ScreenName, Component>> = {};
