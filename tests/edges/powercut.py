#!/usr/bin/env python3
"""Judges an strace -f -y log of one operation under a power-cut model: metadata reaches the disk in order, a
file's data only when it or its file system is flushed. Prints each point where a cut leaves an empty file
reachable: a rename that commits a file or a tree with unflushed data, a file truncated in place, and the
lasting files that the operation leaves unflushed at its end."""
import re, sys

MOUNTS = ['/volume1', '/tmp', '/run/lock', '/run', '/dev/shm', '/dev', '/proc', '/sys']
VOLATILE = ('/tmp', '/run', '/dev', '/proc', '/sys')

def fs(path):
    for m in MOUNTS:
        if path == m or path.startswith(m + '/'):
            return m
    return '/'

line_re = re.compile(r'^(\d+)\s+(.*)$')
call_re = re.compile(r'^(\w+)\((.*)\)\s+=\s+(-?\d+|\?)(?:<([^>]*)>)?')
fdpath = re.compile(r'(-?\d+|AT_FDCWD)(?:<([^>]*)>)?')

def strings(args):
    return re.findall(r'"((?:[^"\\]|\\.)*)"', args)

def first_fd_path(args):
    m = re.match(r'\s*-?\d+<([^>]*)>', args)
    return m.group(1) if m else None

def join(dirfd_arg, name):
    if name.startswith('/'):
        return name
    m = re.match(r'\s*-?\d+<([^>]*)>', dirfd_arg)
    return (m.group(1) + '/' + name) if m else name

def judge(path):
    pending = {}
    dirty = {}      # path -> index of the write that made it dirty
    truncated = set()
    existed_before = set()
    findings = []
    lines = open(path, errors='replace').read().splitlines()
    calls = []
    for raw in lines:
        m = line_re.match(raw)
        if not m:
            continue
        pid, rest = m.groups()
        if rest.endswith('<unfinished ...>'):
            pending[pid] = rest[: -len('<unfinished ...>')]
            continue
        r = re.match(r'^<\.\.\. (\w+) resumed>(.*)$', rest)
        if r:
            rest = pending.pop(pid, r.group(1) + '(') + r.group(2)
        c = call_re.match(rest)
        if c:
            calls.append((pid,) + c.groups())
    for i, (pid, name, args, ret, retpath) in enumerate(calls):
        if ret == '?' or ret.startswith('-'):
            continue
        if name in ('openat', 'creat'):
            s = strings(args)
            if not retpath:
                continue
            p = retpath
            flags = args
            if 'O_TRUNC' in flags and ('O_WRONLY' in flags or 'O_RDWR' in flags):
                if 'O_CREAT' in flags and 'O_EXCL' in flags:
                    pass
                elif not p.startswith(VOLATILE) and p not in dirty and not p.startswith('pipe:'):
                    truncated.add(p)
                    findings.append((i, 'TRUNCATE-IN-PLACE', p, f'{name}({args[:120]})'))
                dirty[p] = i
            elif 'O_CREAT' in flags:
                dirty.setdefault(p, i)
        elif name in ('write', 'pwrite64', 'writev'):
            p = first_fd_path(args)
            if p and int(ret) > 0 and p.startswith('/'):
                dirty[p] = i
        elif name in ('fsync', 'fdatasync'):
            p = first_fd_path(args)
            if p:
                dirty.pop(p, None)
                if name == 'fsync':
                    for q in [q for q in dirty if q.startswith(p + '/')]:
                        pass
        elif name == 'syncfs':
            p = first_fd_path(args)
            if p:
                f = fs(p)
                for q in [q for q in dirty if fs(q) == f]:
                    del dirty[q]
        elif name == 'sync':
            dirty.clear()
        elif name in ('rename', 'renameat', 'renameat2'):
            if name == 'rename':
                a, b = strings(args)[:2]
            else:
                parts = re.match(r'\s*(\S+?),\s*"((?:[^"\\]|\\.)*)",\s*(\S+?),\s*"((?:[^"\\]|\\.)*)"', args)
                if not parts:
                    continue
                a, b = join(parts.group(1), parts.group(2)), join(parts.group(3), parts.group(4))
            exchange = 'RENAME_EXCHANGE' in args
            moved = {q: v for q, v in dirty.items() if q == a or q.startswith(a + '/')}
            if moved and not b.startswith(VOLATILE):
                findings.append((i, 'UNFLUSHED-COMMIT', f'{a} -> {b}', 'dirty: ' + ', '.join(sorted(moved))[:400]))
            for q in moved:
                del dirty[q]
                dirty[b + q[len(a):]] = moved[q]
        elif name in ('unlink', 'unlinkat'):
            s = strings(args)
            if s:
                p = join(args.split(',')[0], s[0]) if name == 'unlinkat' else s[0]
                dirty.pop(p, None)
    for p, i in sorted(dirty.items(), key=lambda x: x[1]):
        if not p.startswith(VOLATILE) and not p.startswith('pipe:') and not p.startswith('socket:'):
            findings.append((i, 'UNFLUSHED-AT-END', p, ''))
    return findings

for trace in sys.argv[1:]:
    print('##', trace)
    for i, kind, what, more in judge(trace):
        print(f'  #{i} {kind} {what} {more}')
