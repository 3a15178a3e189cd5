# Unit tests run on the headless backend with fixed settings, whatever the shipped build uses. The
# service lives under the reserved .test domain, so the update check that start-up begins fails at
# once and never reaches a real host. The fuzz targets run with them too.
quelto_settings(quelto_settings_unit
  URL "https://quelto.test/app/#/desk"
  IDP_SUFFIX "signin.keyward.net"
  CODE_HOST "codeforge.dev"
  CHAT_DOMAIN "chatterbox.im"
  PAY_DOMAIN "paystream.com"
  PAY_DOMAIN2 "paystream.net"
  BUNDLE_ID "app.quelto.desktop")
