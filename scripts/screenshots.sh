#!/usr/bin/env bash
# Makes the pictures of the setup sheet's two pages, the mapping menu and the required-field prompt again from the
# tests that draw them, and puts them under docs/screenshots/ for the README.
#   scripts/screenshots.sh [BUILD-FOLDER]      (default: build, which must be built)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
export QT_QPA_PLATFORM=offscreen
rm -f "$build"/screenshots/{setup_general,setup_mapping,setup_mapping_menu,required_field_prompt}.png
ctest --test-dir "$build" -R '^(SetupScriptTest\.WholeSetupStoresWhatOkWrites|ScreenshotTest\.RequiredFieldPrompt)$' \
  --output-on-failure >/dev/null
mkdir -p docs/screenshots
for name in setup_general setup_mapping setup_mapping_menu required_field_prompt; do
  cp "$build/screenshots/$name.png" "docs/screenshots/$name.png"
  echo "docs/screenshots/$name.png"
done
