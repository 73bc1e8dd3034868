// The page's build-time settings, fixed by the build profile.
export const pageSettings = __PAGE_SETTINGS__

export const {
  backendProjectUrl,
  backendPublishableKey,
  webAppBaseUrl,
  makerSiteUrl,
  appIdentifier,
  version,
} = pageSettings
