#!/usr/bin/env python3
"""Writes the page shell's one vendor stylesheet, static/vendor/ui.css: Bootstrap followed by
the Bootstrap Icons rules of the icons this application names, and their font cut down to
those icons (static/vendor/ui-icons.woff2; 134 KB for every icon, a few KB for ours).

An icon is taken when its name appears as `bi-<name>` or as a quoted word ('truck', "tools")
anywhere in templates/, static/js/ or src/: the menu's icons come from the areas' C++ files,
some scripts build the class from a word. A word that happens to be an icon's name only
costs that icon's glyph.

Files are rewritten only when their content changes, so their addresses (versioned by time)
stay the same between installs. The font's address in the stylesheet carries the same
version static_url gives it, so the page's preload of it and the stylesheet fetch it once.

    scripts/build-ui-css.py NODE_MODULES_DIR STATIC_VENDOR_DIR
"""
import logging
import os
import re
import sys
from pathlib import Path

from fontTools import subset
from fontTools.ttLib import TTFont

ROOT = Path(__file__).resolve().parent.parent
ICON_RULE = re.compile(r'\.bi-([a-z0-9-]+)::before\{content:"\\([0-9a-f]+)"\}')
FONT_FACE = re.compile(r'@font-face\{[^}]*\}')
SOURCE_TOKEN = re.compile(r'bi-([a-z0-9]+(?:-[a-z0-9]+)*)|[\'"`]([a-z0-9]+(?:-[a-z0-9]+)*)[\'"`]')


def source_words():
    words = set()
    places = [(ROOT / 'templates', ('.html', '.txt')), (ROOT / 'static' / 'js', ('.js',)),
              (ROOT / 'src', ('.cpp', '.hpp'))]
    for folder, suffixes in places:
        for path in folder.rglob('*'):
            if path.suffix in suffixes and path.is_file():
                for a, b in SOURCE_TOKEN.findall(path.read_text(encoding='utf-8', errors='replace')):
                    words.add(a or b)
    return words


def write_if_changed(path, data):
    if path.exists() and path.read_bytes() == data:
        return False
    tmp = path.with_name(path.name + '.tmp')
    tmp.write_bytes(data)
    os.replace(tmp, path)
    return True


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    nm, out = Path(sys.argv[1]), Path(sys.argv[2])
    bootstrap = (nm / 'bootstrap/dist/css/bootstrap.min.css').read_text(encoding='utf-8')
    icons_css = (nm / 'bootstrap-icons/font/bootstrap-icons.min.css').read_text(encoding='utf-8')
    font_file = nm / 'bootstrap-icons/font/fonts/bootstrap-icons.woff2'

    rules = dict(ICON_RULE.findall(icons_css))
    if len(rules) < 1000:
        sys.exit(f'build-ui-css: only {len(rules)} icon rules read from bootstrap-icons.min.css')
    used = sorted(set(rules) & source_words())

    logging.getLogger('fontTools').setLevel(logging.ERROR)
    font = TTFont(font_file, recalcTimestamp=False)
    options = subset.Options()
    options.flavor = 'woff2'
    options.layout_features = []
    options.name_IDs = ['*']
    options.notdef_outline = True
    sub = subset.Subsetter(options)
    sub.populate(unicodes=[int(rules[name], 16) for name in used])
    sub.subset(font)
    font_out = out / 'ui-icons.woff2'
    tmp = out / 'ui-icons.woff2.tmp'
    font.flavor = 'woff2'
    font.save(tmp)
    data = tmp.read_bytes()
    tmp.unlink()
    write_if_changed(font_out, data)
    version = int(font_out.stat().st_mtime)

    # The icons' shared rules without the @font-face (rewritten below) and the per-icon rules.
    shared = FONT_FACE.sub('', ICON_RULE.sub('', icons_css))
    shared = re.sub(r'/\*# sourceMappingURL=[^*]*\*/', '', shared).strip()
    face = ('@font-face{font-display:block;font-family:"bootstrap-icons";'
            f'src:url("ui-icons.woff2?v={version}") format("woff2")}}')
    icon_rules = ''.join(f'.bi-{name}::before{{content:"\\{rules[name]}"}}' for name in used)
    css = '\n'.join([
        re.sub(r'/\*# sourceMappingURL=[^*]*\*/', '', bootstrap).strip(),
        f'/* Bootstrap Icons: the {len(used)} icons the application names (scripts/build-ui-css.py) */',
        face, shared, icon_rules, '',
    ])
    write_if_changed(out / 'ui.css', css.encode('utf-8'))
    print(f'build-ui-css: {len(used)} ícones, fonte de {len(data) // 1024} KB')


if __name__ == '__main__':
    main()
