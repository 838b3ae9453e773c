#!/usr/bin/env bash
# Checks that the sources are ready for translation: lupdate extracts the
# strings of src/ without a warning (a tr() it cannot place, a class without
# Q_OBJECT), and no text is handed to a widget as a bare literal.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

lupdate=""
for candidate in /usr/lib/qt6/bin/lupdate "$(command -v lupdate-qt6 || true)"; do
    [ -n "$candidate" ] && [ -x "$candidate" ] && { lupdate=$candidate; break; }
done
[ -n "$lupdate" ] || { echo "check-tr: lupdate not found (Debian: qt6-l10n-tools)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mapfile -t sources < <(find src \( -name '*.cpp' -o -name '*.h' \) | sort)
if ! "$lupdate" -silent -locations none "${sources[@]}" -ts "$work/cardwick.ts" 2>"$work/warnings"; then
    cat "$work/warnings" >&2
    echo "check-tr: lupdate failed" >&2
    exit 1
fi
if [ -s "$work/warnings" ]; then
    cat "$work/warnings" >&2
    echo "check-tr: lupdate warned about the sources above" >&2
    exit 1
fi
grep -q '<message>' "$work/cardwick.ts" || { echo "check-tr: lupdate found no strings" >&2; exit 1; }

# Text that a user reads, set from a literal that lupdate never sees.
setters='setText|setToolTip|setStatusTip|setWhatsThis|setAccessibleName|setAccessibleDescription'
setters+='|setWindowTitle|setPlaceholderText|setTitle|addAction|addMenu|QAction|QMenu|QLabel|QPushButton'
literal='(QStringLiteral\(|QLatin1String\(|QString::fromUtf8\(|u8?")'
if grep -nE "\b($setters)\(\s*$literal" "${sources[@]}" >"$work/literals"; then
    cat "$work/literals" >&2
    echo "check-tr: user-visible text above does not go through tr()" >&2
    exit 1
fi
