#!/usr/bin/env bash
# The libraries of the folders in PBX_FOLDERS (cmake/folders.cmake)
# compile in batches of files, one unit a batch. A name a .cpp file keeps to
# itself (its anonymous namespace, a static function or variable, a const
# variable at namespace scope, a namespace alias) must therefore be unique
# within its folder, and no #define or using-directive may stay in force
# after the file: a later file of the batch would see it, as a redefinition
# or, silently, as a better overload of one of its calls. This check lists
#   - names file-local to more than one .cpp file of a folder,
#   - file-local functions named like a function a header of the folder or an
#     earlier one declares in namespace pbx,
#   - #defines left defined and using-directives at file scope,
# and fails when there is one.
# The fuzz targets (fuzz/*_fuzz.cpp) compile in batches too, in the test
# build's fuzz_replay, each with its entry point renamed around its #include.
# So a target keeps everything after its #includes in one namespace of its
# own, named after the file (access_list_fuzz.cpp: namespace
# access_list_fuzz_cpp), defines LLVMFuzzerTestOneInput and no other libFuzzer
# entry point, and leaves no #define defined; a header of fuzz/ leaves no
# #define and no using-directive at file scope. This check lists whatever
# breaks that as well.
# It reads the text (comments and literals left out, braces counted), not a
# compiler's view: it knows the manner this project writes in, declarations
# at namespace scope starting a line.
#   scripts/check-unity-names.sh            every folder and the fuzz targets
#   scripts/check-unity-names.sh FOLDER...  those folders ("fuzz": the targets)
set -euo pipefail
cd "$(dirname "$0")/.."

list() { sed -n "/^set($1/,/)/p" cmake/folders.cmake | tr -d '()' | sed "s/set//; s/$1//" | tr -s ' \n' '\n' | grep -v '^$' | tr '\n' ' '; }
order=$(list PBX_FOLDERS)
folders=${*:-$order fuzz tests}

exec python3 - "$order" "$folders" <<'PY'
import os
import re
import sys

TOKEN = re.compile(r'[A-Za-z_][A-Za-z0-9_]*|::|->|[{}()\[\];=<>,:~&*.]|\S')
KEYWORDS = {
    'const', 'constexpr', 'constinit', 'inline', 'static', 'extern', 'thread_local', 'volatile', 'unsigned',
    'signed', 'typename', 'auto', 'void', 'int', 'char', 'bool', 'long', 'short', 'double', 'float',
    'return', 'operator', 'noexcept', 'override', 'final', 'mutable', 'sizeof', 'decltype', 'alignas',
    'static_assert', 'template', 'requires', 'using', 'namespace', 'struct', 'class', 'enum', 'union',
    'friend', 'virtual', 'explicit', 'if', 'while', 'for', 'switch', 'new', 'delete', 'true', 'false',
    'nullptr', 'this', 'consteval', 'std',
}


def strip(text):
    """The text without comments, string and character literals (kept as "")."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith('//', i):
            j = text.find('\n', i)
            i = n if j < 0 else j
        elif text.startswith('/*', i):
            j = text.find('*/', i + 2)
            out.append(' ' + '\n' * text.count('\n', i, n if j < 0 else j))
            i = n if j < 0 else j + 2
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == '_')):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            end = text.find(')' + m.group(1) + '"', i) if m else -1
            out.append('""' + '\n' * text.count('\n', i, n if end < 0 else end))
            i = n if end < 0 else end + len(m.group(1)) + 2
        elif c in '"\'':
            if c == "'" and i > 0 and text[i - 1].isalnum():  # digit separator 1'000
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == '\\' else 1
            out.append('""' if c == '"' else "''")
            i = j + 1
        else:
            out.append(c)
            i += 1
    return ''.join(out)


def declared_name(tokens):
    """The name a statement at namespace scope declares, and its kind."""
    t = list(tokens)
    # template<...> heads
    while t and t[0] == 'template':
        depth, k = 0, 1
        while k < len(t):
            if t[k] == '<':
                depth += 1
            elif t[k] == '>':
                depth -= 1
                if depth == 0:
                    break
            k += 1
        t = t[k + 1:]
    while t and t[0] == '[':  # [[attributes]]
        k = t.index(']', 0) + 2 if ']' in t else len(t)
        t = t[k:]
    if not t:
        return None
    if t[0] == 'using':
        if len(t) > 2 and t[1] == 'namespace':
            return ('using namespace ' + ''.join(t[2:]), 'using')
        if len(t) > 2 and t[2] == '=':
            return (t[1], 'type')
        return None
    if t[0] == 'namespace' and len(t) > 2 and t[2] == '=':
        return (t[1], 'alias')
    if t[0] in ('static_assert', 'extern', 'friend'):
        return None
    if t[0] in ('struct', 'class', 'union', 'enum'):
        k = 1
        if t[0] == 'enum' and len(t) > 1 and t[1] in ('class', 'struct'):
            k = 2
        while k < len(t) and t[k] in ('[', ']') or (k < len(t) and t[k] == 'alignas'):
            k += 1
        if k < len(t) and re.match(r'[A-Za-z_]', t[k]):
            return (t[k], 'type')
        return None
    # A function or a variable: the identifier before the first ( = { [ at
    # the outer level of angle brackets.
    angle = 0
    for k, tok in enumerate(t):
        if tok == '<':
            angle += 1
        elif tok == '>' and angle:
            angle -= 1
        elif angle == 0 and tok in ('(', '=', '{', '['):
            if k == 0:
                return None
            if 'operator' in t[max(0, k - 3):k]:
                return None
            name = t[k - 1]
            if not re.match(r'[A-Za-z_]', name) or name in KEYWORDS:
                return None
            if k >= 2 and t[k - 2] in ('::', '~'):
                return None  # a member or a qualified name: not the file's own
            return (name, 'function' if tok == '(' else 'variable')
    # int x;  (a declaration without initialiser)
    if len(t) >= 2 and re.match(r'[A-Za-z_]', t[-1]) and t[-1] not in KEYWORDS and t[-2] != '::':
        return (t[-1], 'variable')
    return None


def file_local_names(path, public=None):
    """(name, kind) of every name the file keeps to itself; with public a
    dict, the header's names declared in namespace pbx itself go there
    (name -> kind) instead."""
    raw = open(path, encoding='utf-8', errors='replace').read()
    names = set()
    # #defines left defined at the end of the file
    for d in left_defined(raw):
        if d.startswith('PBX_'):
            continue  # the build's settings (their defaults where -D gives none)
        names.add(('#define ' + d, 'macro'))
    text = '\n'.join(l for l in strip(raw).splitlines() if not l.lstrip().startswith('#'))
    tokens = TOKEN.findall(text)
    stack = []  # 'anon', 'ns', 'block' (class bodies, function bodies, initialisers...)
    stmt = []
    paren = 0
    i = 0
    while i < len(tokens):
        tok = tokens[i]
        at_ns_scope = all(s != 'block' for s in stack)
        if tok == 'namespace' and at_ns_scope and paren == 0 and not stmt:
            # namespace a::b {   namespace {   namespace f = x;
            j = i + 1
            while j < len(tokens) and tokens[j] not in ('{', ';', '='):
                j += 1
            if j < len(tokens) and tokens[j] == '{':
                stack.append('anon' if j == i + 1 else 'ns:' + ''.join(tokens[i + 1:j]))
                i = j + 1
                continue
        if tok in '([':
            paren += 1
        elif tok in ')]':
            paren -= 1
        if tok == '{':
            if at_ns_scope and paren == 0 and stmt:
                record(names, stmt, stack, public)
                stmt = None  # the statement's name is taken
            stack.append('block')
        elif tok == '}':
            if stack:
                stack.pop()
            if all(s != 'block' for s in stack):
                stmt = [] if stmt is None or not stack or stack[-1] != 'block' else stmt
        elif tok == ';' and at_ns_scope and paren == 0:
            if stmt:
                record(names, stmt, stack, public)
            stmt = []
        elif at_ns_scope and stmt is not None:
            stmt.append(tok)
        i += 1
    return names


def record(names, stmt, stack, public):
    d = declared_name(stmt)
    if not d:
        return
    name, kind = d
    if public is not None:
        if [s for s in stack if s != 'anon'] == ['ns:pbx'] and 'anon' not in stack and 'static' not in stmt[:4]:
            public.setdefault(name, kind)
        return
    in_anon = 'anon' in stack
    if kind in ('using', 'alias') or in_anon:
        names.add((name, kind))
    elif 'static' in stmt[:4] and kind in ('function', 'variable'):
        names.add((name, kind))
    elif kind == 'variable' and ('constexpr' in stmt[:4] or 'const' in stmt[:2]) and '&' not in stmt[:6]:
        names.add((name, kind))



def left_defined(raw):
    """The macros a file #defines and does not #undef again."""
    defined = {}
    for line in raw.splitlines():
        m = re.match(r'\s*#\s*define\s+([A-Za-z_][A-Za-z0-9_]*)', line)
        if m:
            defined[m.group(1)] = True
        m = re.match(r'\s*#\s*undef\s+([A-Za-z_][A-Za-z0-9_]*)', line)
        if m:
            defined.pop(m.group(1), None)
    return list(defined)


def statement_end(tokens, i):
    """The index after the statement or block that starts at tokens[i] (a
    block's closing "};" included)."""
    j, inner = i, 0
    while j < len(tokens):
        if tokens[j] == '{':
            inner += 1
        elif tokens[j] == '}':
            inner -= 1
            if inner <= 0:
                return j + 2 if j + 1 < len(tokens) and tokens[j + 1] == ';' else j + 1
        elif tokens[j] == ';' and inner == 0:
            return j + 1
        j += 1
    return j


def pbx_block_faults(tokens, i, j, line_of):
    """What a test's "namespace pbx {" block (tokens[i:j]) holds beyond the
    types the library names as friends and declarations."""
    faults = []
    k = i + 3
    while k < j - 1:
        end = statement_end(tokens, k)
        statement = tokens[k:end]
        if '{' in statement and statement[0] not in ('struct', 'class', 'union', 'enum'):
            faults.append(f'line {line_of(k)}: "{" ".join(statement[:3])} ..." defines code in namespace pbx '
                          '(only the types a class names as its friend belong there)')
        k = max(end, k + 1)
    return faults


def check_wrapped(path, test=False):
    """The faults of one fuzz target, or with test of one test file, that
    break its batch; with test also the names of its namespaces."""
    raw = open(path, encoding='utf-8', errors='replace').read()
    own = os.path.basename(path)[:-len('.cpp')] + '_cpp'
    faults = [f'#define {d} stays in force after the file (#undef it)' for d in left_defined(raw)]
    # Preprocessor lines blanked, so that the lines keep their numbers.
    text = '\n'.join('' if l.lstrip().startswith('#') else l for l in strip(raw).splitlines())
    found = list(TOKEN.finditer(text))
    tokens = [m.group(0) for m in found]
    line_of = lambda k: text.count('\n', 0, found[k].start()) + 1
    names = []
    i = 0
    while i < len(tokens):
        j = statement_end(tokens, i)
        head = tokens[i:i + 3]
        if head[:1] == ['namespace'] and len(head) == 3 and head[2] == '{' and (
                head[1] == own or (test and head[1].endswith('_test_cpp'))):
            names.append((head[1], line_of(i)))
        elif tokens[i:j] == ['extern', '"', '"', '{', '}']:
            pass  # extern "C" { #include <a C header> }
        elif test and head == ['namespace', 'pbx', '{']:
            faults += pbx_block_faults(tokens, i, j, line_of)
        elif test and tokens[i:i + 3] in (['struct', 'pbx', '::'], ['class', 'pbx', '::']):
            pass  # the definition of a type the library names as a friend
        else:
            faults.append(f'line {line_of(i)}: "{" ".join(head)} ..." stands outside "namespace {own} {{" '
                          '(all code after the #includes goes in it)')
        i = max(j, i + 1)
    if test:
        return faults, names
    entries = re.findall(r'\bLLVMFuzzer[A-Za-z]*', text)
    if 'LLVMFuzzerTestOneInput' not in entries:
        faults.append('defines no LLVMFuzzerTestOneInput')
    for name in sorted(set(entries) - {'LLVMFuzzerTestOneInput'}):
        faults.append(f'{name}: fuzz_replay calls LLVMFuzzerTestOneInput only')
    return faults


def check_fuzz_header(path, test=False):
    """The faults of a header of fuzz/ (or with test, of tests/): a test
    header may define statement macros in capitals (a skip that must
    return from the case)."""
    raw = open(path, encoding='utf-8', errors='replace').read()
    faults = [f'#define {d} reaches every later file of the batch' for d in left_defined(raw)
              if not (test and re.fullmatch(r'[A-Z][A-Z0-9_]*', d))]
    text = '\n'.join(l for l in strip(raw).splitlines() if not l.lstrip().startswith('#'))
    depth = 0
    tokens = TOKEN.findall(text)
    for k, tok in enumerate(tokens):
        if tok == '{':
            depth += 1
        elif tok == '}':
            depth -= 1
        elif depth == 0 and tok == 'using' and k + 1 < len(tokens) and tokens[k + 1] == 'namespace':
            faults.append('a using-directive at file scope reaches every later file of the batch')
    return faults


def check_fuzz():
    bad = 0
    for f in sorted(os.listdir('fuzz')):
        path = os.path.join('fuzz', f)
        if f.endswith('_fuzz.cpp'):
            faults = check_wrapped(path)
        elif f.endswith('.h'):
            faults = check_fuzz_header(path)
        else:
            continue
        for fault in faults:
            print(f'{path}: {fault}')
            bad += 1
    if bad:
        print('fuzz/README.md shows how a fuzz target is written')
    return bad


def check_tests():
    bad = 0
    for folder in sorted(os.listdir('tests')):
        owners = {}
        for dirpath, _, filenames in sorted(os.walk(os.path.join('tests', folder))):
            for f in sorted(filenames):
                path = os.path.join(dirpath, f)
                if f.endswith('_test.cpp'):
                    faults, names = check_wrapped(path, test=True)
                    for name, line in names:
                        owners.setdefault(name, set()).add(path)
                elif f.endswith('.h'):
                    faults = check_fuzz_header(path, test=True)
                else:
                    continue
                for fault in faults:
                    print(f'{path}: {fault}')
                    bad += 1
        for name, where in sorted(owners.items()):
            if len(where) > 1:
                print(f'namespace {name} is opened by more than one file of tests/{folder}: {" ".join(sorted(where))}')
                bad += 1
    if bad:
        print('tests/README.md shows how a test file is written')
    return bad


def main(order, folders):
    bad = 0
    if 'fuzz' in folders:
        bad += check_fuzz()
    if 'tests' in folders:
        bad += check_tests()
    folders = [f for f in folders if f not in ('fuzz', 'tests')]
    root = 'src'
    rank = {f: i for i, f in enumerate(order)}
    # The functions the headers declare in namespace pbx, with the rank of
    # their folder: a folder's files include its own headers and earlier ones.
    declared = {}
    for dirpath, _, filenames in os.walk(root):
        for f in filenames:
            if f.endswith('.h'):
                folder = dirpath[len(root) + 1:].split('/')[0]
                public = {}
                file_local_names(os.path.join(dirpath, f), public)
                for name, kind in public.items():
                    if kind == 'function':
                        declared.setdefault(name, []).append((rank.get(folder, len(order)), os.path.join(dirpath, f)))
    for folder in folders:
        files = []
        for dirpath, _, filenames in os.walk(os.path.join(root, folder)):
            if '/tools' not in dirpath:
                files += [os.path.join(dirpath, f) for f in filenames if f.endswith('.cpp')]
        owners = {}
        for f in sorted(files):
            if f == 'src/app/main.cpp':
                continue
            for name, kind in file_local_names(f):
                owners.setdefault(name, []).append(f)
                # A function of the file's own that bears the name of a
                # function of a header: in a batch, a call of the header's
                # function in another file may find the file's own a better
                # overload, without a word from the compiler.
                for r, header in declared.get(name, []) if kind == 'function' else []:
                    if r <= rank[folder]:
                        print(f'{f}: {name} is file-local here and declared in {header}')
                        bad += 1
        for name, where in sorted(owners.items()):
            if name.startswith('#define') or name.startswith('using namespace'):
                # Reaches every later file of its batch, whatever its name.
                for f in where:
                    print(f'{f}: {name} stays in force after the file')
                    bad += 1
            elif len(where) > 1:
                print(f'{name} is file-local in more than one file of {folder}: {" ".join(where)}')
                bad += 1
    return 1 if bad else 0


sys.exit(main(sys.argv[1].split(), sys.argv[2].split()))
PY
