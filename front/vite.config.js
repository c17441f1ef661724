import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";
import { svelte } from "@sveltejs/vite-plugin-svelte";
import { posesBrask } from "./scripts/vite-brask.mjs";
import { importsDirects } from "./scripts/vite-imports-directs.mjs";
import { cadrePrerendu } from "./scripts/vite-cadre-prerendu.mjs";

const ici = (chemin) => fileURLToPath(new URL(chemin, import.meta.url));

// Two pages, built into the build tree's front-dist/ (CMake gives --outDir) and embedded in the executable. The same files
// are served at kivo://app/ and by the loopback broadcast server, hence the
// absolute base.
export default defineConfig({
  base: "/",
  plugins: [svelte({ configFile: false }), posesBrask(), importsDirects(), cadrePrerendu()],
  // Components mounted in the tests need Svelte's browser build.
  resolve: process.env.VITEST ? { conditions: ["browser"] } : undefined,
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // No <link rel="modulepreload">: WebKitGTK fetched every preloaded chunk
    // of the kivo:// pages a second time for the module itself. The chunks'
    // own direct imports (importsDirects) get them all asked for at once.
    modulePreload: false,
    target: "es2022",
    rolldownOptions: {
      input: {
        dashboard: ici("./index.html"),
        diffusion: ici("./diffusion.html"),
      },
      output: {
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: "assets/[name]-[hash][extname]",
        // Both pages share one module "animations": the Svelte run-time now,
        // the dictionaries, shared stores and renderers as they land.
        codeSplitting: {
          groups: [{ name: "animations", test: /[\\/]node_modules[\\/]/ }],
        },
      },
    },
  },
  test: {
    include: ["src/**/*.test.js", "scripts/**/*.test.js"],
    exclude: ["**/node_modules/**", "**/__fixtures__/**"],
    environment: "jsdom",
    // Suites that mount a whole page take 2-3 s alone; CTest runs this one
    // beside the C++ suites, on a loaded machine.
    testTimeout: 20000,
  },
});
