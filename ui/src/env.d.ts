/// <reference types="vite/client" />

/** Page settings taken from the build profile at build time (see vite.config.ts). */
declare const __PAGE_SETTINGS__: {
  backendProjectUrl: string
  backendPublishableKey: string
  webAppBaseUrl: string
  makerSiteUrl: string
  appIdentifier: string
  version: string
}
