// Frame style ids as stored in frame records. Six extra ids stand for the
// story style in a fixed colour variant; every other id stands for itself.
const STORIES = Object.freeze({
  "pink-story": "pink",
  "blue-story": "blue",
  "purple-story": "purple",
  "green-story": "green",
  "orange-story": "orange",
  "yellow-story": "yellow",
});

/** {id, variante} of a stored style id. */
export function resoudreStyleCadre(style) {
  if (typeof style === "string" && Object.hasOwn(STORIES, style)) return { id: "story", variante: STORIES[style] };
  return { id: style, variante: null };
}
