// The one duration text of the interface: seconds as m:ss, or h:mm:ss from
// one hour on.

const deux = (n) => String(n).padStart(2, "0");

/** Seconds as "m:ss" / "h:mm:ss"; negative, non-finite or not a number gives "0:00". */
export function formaterDuree(secondes) {
  if (typeof secondes !== "number" || !Number.isFinite(secondes) || secondes < 0) return "0:00";
  const t = Math.floor(secondes);
  const h = Math.floor(t / 3600);
  const m = Math.floor((t % 3600) / 60);
  return h > 0 ? `${h}:${deux(m)}:${deux(t % 60)}` : `${m}:${deux(t % 60)}`;
}
