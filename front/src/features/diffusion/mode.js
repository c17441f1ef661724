// Which side of the broadcast this page is on. The broadcast page
// (diffusion.html?role=diffusion, the address the server gives out) only
// listens and draws; every other page, the dashboard included, is "main" and
// sends. Read once: the role of a page never changes while it lives.

export const ROLE_DIFFUSION = "diffusion";
export const ROLE_PRINCIPAL = "main";

/** The role named by a query string ("?role=..."); absent or empty is "main". */
export function roleDepuisRecherche(recherche) {
  let role = null;
  try {
    role = new URLSearchParams(typeof recherche === "string" ? recherche : "").get("role");
  } catch {
    role = null;
  }
  return role ? role : ROLE_PRINCIPAL;
}

export const rolePage = roleDepuisRecherche(globalThis.location?.search);

/** True on the broadcast page: shared modules receive instead of sending. */
export const modeDiffusion = rolePage === ROLE_DIFFUSION;
