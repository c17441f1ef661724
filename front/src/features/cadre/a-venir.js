// The stand-ins of features that are not built yet. Each feature's own
// module declares its exports with these until the feature fills them in:
// a start that does nothing (so the start-up and teardown skip it) and a
// loader that resolves at once.
export const rien = () => {};
export const rienAsync = async () => {};
