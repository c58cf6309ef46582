// A screen's own loads, newest first. A screen reads its data on opening and again after each of
// its actions, and the core answers commands in any order: a load asked for before an action can
// be answered after the action's own, and drawing it then would put the older picture over the
// newer one (a database just created would vanish from the list).

/**
 * Starts the loads of one kind of data. Each call begins a load and returns its check, which holds
 * while no later load has begun: a load draws its answers, or its failure, only while it holds.
 */
export function newestLoad(): () => () => boolean {
  let latest = 0;
  return () => {
    const ticket = ++latest;
    return () => ticket === latest;
  };
}
