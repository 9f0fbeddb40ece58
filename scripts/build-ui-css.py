#!/usr/bin/env python3
"""Writes the page shell's one vendor stylesheet, static/vendor/ui.css: the Bootstrap rules
the application can use, followed by the Bootstrap Icons rules of the icons it names, and
their font cut down to those icons (static/vendor/ui-icons.woff2; 134 KB for every icon, a
few KB for ours). A phone parses and matches a quarter of the CSS it used to.

What the application uses is read from its sources (templates/, static/js/, src/) and from
Bootstrap's own script (the classes it sets: show, fade, modal-open, ...):
- an icon is taken when its name appears as `bi-<name>` or as a quoted word ('truck',
  "tools"): the menu's icons come from the areas' C++ files, some scripts build the class
  from a word;
- a Bootstrap selector is kept when every class it requires is a word of the sources, or
  starts with a prefix the sources complete at run time ('text-bg-' + tone, alert-{{type}});
  classes under :not() are not required. Rules without classes (elements, :root) stay.
A word that happens to be a class or an icon's name only costs its rule.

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
WORD = re.compile(r'[A-Za-z0-9_-]+')
# A class name the code completes: 'text-bg-' + tone, "alert-" + type, alert-{{type}}, `bg-${x}`.
PREFIX = re.compile(r'([a-z][a-z0-9-]*-)(?=[\'"`]|\{\{|\$\{)')
CLASS = re.compile(r'\.(-?[A-Za-z_][A-Za-z0-9_-]*)')


def source_texts(extra):
    places = [(ROOT / 'templates', ('.html', '.txt')), (ROOT / 'static' / 'js', ('.js',)),
              (ROOT / 'src', ('.cpp', '.hpp'))]
    for folder, suffixes in places:
        for path in sorted(folder.rglob('*')):
            if path.suffix in suffixes and path.is_file():
                yield path.read_text(encoding='utf-8', errors='replace')
    for path in extra:
        yield path.read_text(encoding='utf-8', errors='replace')


def icon_words(texts):
    return {a or b for text in texts for a, b in SOURCE_TOKEN.findall(text)}


def blocks(css):
    """Top-level (prelude, body) pairs of a stylesheet; body is None for a statement (@charset)."""
    i, n = 0, len(css)
    while i < n:
        if css.startswith('/*', i):
            end = css.find('*/', i + 2)
            end = n if end < 0 else end + 2
            yield css[i:end], None
            i = end
            continue
        j = i
        while j < n and css[j] not in '{;':
            j = css.find('"', j + 1) + 1 if css[j] == '"' else j + 1
        if j >= n:
            break
        if css[j] == ';':
            yield css[i:j + 1], None
            i = j + 1
            continue
        depth, k = 1, j + 1
        while k < n and depth:
            c = css[k]
            if c == '"':
                k = css.find('"', k + 1)
            elif c == '{':
                depth += 1
            elif c == '}':
                depth -= 1
            k += 1
        yield css[i:j], css[j + 1:k - 1]
        i = k


def split_selectors(prelude):
    parts, depth, start = [], 0, 0
    for i, c in enumerate(prelude):
        if c in '([':
            depth += 1
        elif c in ')]':
            depth -= 1
        elif c == ',' and depth == 0:
            parts.append(prelude[start:i])
            start = i + 1
    parts.append(prelude[start:])
    return parts


def without_negations(selector):
    out, i = [], 0
    while True:
        j = selector.find(':not(', i)
        if j < 0:
            return ''.join(out) + selector[i:]
        out.append(selector[i:j])
        depth, k = 1, j + 5
        while k < len(selector) and depth:
            depth += {'(': 1, ')': -1}.get(selector[k], 0)
            k += 1
        i = k


def purge(css, used):
    words, prefixes = used
    def needed(cls):
        return cls in words or any(cls.startswith(p) for p in prefixes)
    out = []
    for prelude, body in blocks(css):
        head = prelude.strip()
        if body is None:
            out.append(prelude)
        elif head.startswith('@media') or head.startswith('@supports'):
            inner = purge(body, used)
            if inner:
                out.append(f'{head}{{{inner}}}')
        elif head.startswith('@'):
            out.append(f'{head}{{{body}}}')
        else:
            kept = [sel for sel in split_selectors(head)
                    if all(needed(c) for c in CLASS.findall(without_negations(sel)))]
            if kept:
                out.append(f'{",".join(kept)}{{{body}}}')
    return ''.join(out)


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
    texts = list(source_texts([nm / 'bootstrap/dist/js/bootstrap.min.js']))
    used = sorted(set(rules) & icon_words(texts))
    classes = ({w for text in texts for w in WORD.findall(text)},
               {p for text in texts for p in PREFIX.findall(text)})
    kept_bootstrap = purge(bootstrap, classes)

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
        re.sub(r'/\*# sourceMappingURL=[^*]*\*/', '', kept_bootstrap).strip(),
        f'/* Bootstrap Icons: the {len(used)} icons the application names (scripts/build-ui-css.py) */',
        face, shared, icon_rules, '',
    ])
    write_if_changed(out / 'ui.css', css.encode('utf-8'))
    print(f'build-ui-css: Bootstrap {len(bootstrap) // 1024} KB -> {len(kept_bootstrap) // 1024} KB, '
          f'{len(used)} ícones, fonte de {len(data) // 1024} KB')


if __name__ == '__main__':
    main()
