// Shared by the interface benchmarks: medians and the line each budget prints.

export function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

/** Prints the measured time against its baseline and budget; answers whether it is within. */
export function report(name: string, measured: number, baseline: number, budget: number): boolean {
  const ratio = measured / baseline;
  const ok = ratio <= budget;
  console.log(
    `${ok ? 'ok  ' : 'OVER'} ${name}: ${measured.toFixed(0)} ms / ${baseline.toFixed(0)} ms = ` +
      `${ratio.toFixed(2)}× (budget ${budget}×)`,
  );
  return ok;
}
