#!/usr/bin/env python3
"""Writes the symbol SVGs of icons/ and icons.qrc: one 24 x 24 monochrome
drawing per symbol name, composed from a base shape and the name's
modifiers (.fill, .circle, .square, .badge.*, .slash). Run it again after
adding a name; the catalog tints the black at drawing time."""
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))
S = 'fill="none" stroke="#000" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"'
F = 'fill="#000" stroke="#000" stroke-width="2" stroke-linejoin="round"'
W = 'fill="none" stroke="#fff" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"'


def wide(style, width):
    return style.replace('stroke-width="2"', f'stroke-width="{width}"')


def st(filled):
    return F if filled else S


# Base shapes: name -> function(filled, stroke style) giving SVG elements.
BASES = {}


def base(*names):
    def reg(fn):
        for n in names:
            BASES[n] = fn
        return fn
    return reg


@base('checkmark')
def _(f, s): return f'<path d="M5 12.5l4.5 4.5L19 7.5" {s}/>'
@base('xmark')
def _(f, s): return f'<path d="M6 6l12 12M18 6L6 18" {s}/>'
@base('plus')
def _(f, s): return f'<path d="M12 5v14M5 12h14" {s}/>'
@base('minus')
def _(f, s): return f'<path d="M5 12h14" {s}/>'
@base('info')
def _(f, s): return f'<path d="M12 11v6M12 7.2v.1" {s}/>'
@base('exclamationmark')
def _(f, s): return f'<path d="M12 6v8M12 17.8v.1" {s}/>'
@base('ellipsis')
def _(f, s): return f'<path d="M7 12h.1M12 12h.1M17 12h.1" {wide(s, "2.6")}/>'
@base('arrow.down')
def _(f, s): return f'<path d="M12 5v14M6 13l6 6 6-6" {s}/>'
@base('arrow.up')
def _(f, s): return f'<path d="M12 19V5M6 11l6-6 6 6" {s}/>'
@base('arrow.right', 'arrow.forward')
def _(f, s): return f'<path d="M5 12h14M13 6l6 6-6 6" {s}/>'
@base('arrow.left')
def _(f, s): return f'<path d="M19 12H5M11 6l-6 6 6 6" {s}/>'
@base('arrow.down.to.line')
def _(f, s): return f'<path d="M12 4v11M7 10l5 5 5-5M5 20h14" {s}/>'
@base('arrow.uturn.backward')
def _(f, s): return f'<path d="M9 14L4 9l5-5M4 9h10a6 6 0 010 12h-3" {s}/>'
@base('arrow.uturn.up')
def _(f, s): return f'<path d="M10 9L15 4l5 5M15 4v10a6 6 0 01-12 0v-2" {s}/>'
@base('arrow.turn.down.right')
def _(f, s): return f'<path d="M5 4v8a4 4 0 004 4h10M15 12l4 4-4 4" {s}/>'
@base('arrow.triangle.branch')
def _(f, s): return f'<path d="M6 20V4M6 12c0-4 4-6 10-6M13 3l3 3-3 3M6 12c0 4 4 6 10 6M13 15l3 3-3 3" {s}/>'
@base('arrow.triangle.2.circlepath', 'repeat')
def _(f, s): return f'<path d="M4 11a8 8 0 0114-5l2 2M20 4v4h-4M20 13a8 8 0 01-14 5l-2-2M4 20v-4h4" {s}/>'
@base('arrow.up.left.and.arrow.down.right')
def _(f, s): return f'<path d="M4 10V4h6M4 4l6 6M20 14v6h-6M20 20l-6-6" {s}/>'
@base('chevron.down')
def _(f, s): return f'<path d="M6 9l6 6 6-6" {s}/>'
@base('chevron.right', 'chevron.forward')
def _(f, s): return f'<path d="M9 6l6 6-6 6" {s}/>'
@base('chevron.left')
def _(f, s): return f'<path d="M15 6l-6 6 6 6" {s}/>'
@base('play')
def _(f, s): return f'<path d="M9.5 7v10l7.5-5z" {s}/>'
@base('circle')
def _(f, s): return f'<circle cx="12" cy="12" r="9" {st(f)}/>'
@base('circle.dotted')
def _(f, s): return f'<circle cx="12" cy="12" r="9" {S} stroke-dasharray="2 3.2"/>'
@base('square')
def _(f, s): return f'<rect x="3.5" y="3.5" width="17" height="17" rx="3" {st(f)}/>'
@base('sun.max')
def _(f, s):
    rays = 'M12 2v2M12 20v2M2 12h2M20 12h2M4.9 4.9l1.4 1.4M17.7 17.7l1.4 1.4M4.9 19.1l1.4-1.4M17.7 6.3l1.4-1.4'
    return f'<circle cx="12" cy="12" r="4.5" {st(f)}/><path d="{rays}" {S}/>'
@base('sunrise')
def _(f, s):
    return (f'<path d="M6 17a6 6 0 0112 0z" {st(f)}/><path d="M2 20h20M12 4v3M4.5 9.5l1.5 1.5M19.5 9.5L18 11M9 5.5l3-2.5 3 2.5" {S}/>')
@base('sunset')
def _(f, s):
    return (f'<path d="M6 17a6 6 0 0112 0z" {st(f)}/><path d="M2 20h20M12 3v4M4.5 9.5l1.5 1.5M19.5 9.5L18 11M9 4.5l3 2.5 3-2.5" {S}/>')
@base('moon')
def _(f, s): return f'<path d="M20 14.5A8.5 8.5 0 119.5 4a7 7 0 0010.5 10.5z" {st(f)}/>'
@base('moon.stars')
def _(f, s):
    return (f'<path d="M17 15.5A7.5 7.5 0 118.5 6a6 6 0 008.5 9.5z" {st(f)}/>'
            f'<path d="M17 3v4M15 5h4M20.5 9v2.4M19.3 10.2h2.4" {wide(S, "1.5")}/>')
CLOUD = 'M7 18a4.5 4.5 0 01-.6-9 6 6 0 0111.4 1.5A3.8 3.8 0 0117.5 18z'
@base('cloud')
def _(f, s): return f'<path d="{CLOUD}" {st(f)}/>'
@base('cloud.sun')
def _(f, s):
    return (f'<path d="M9 6.5A4 4 0 0115.5 8M12 2v1.5M5.5 4.5l1 1M3 10h1.5M18.5 4.5l-1 1" {S}/>'
            f'<path d="M8 21a4 4 0 01-.5-8 5.2 5.2 0 019.9 1.3A3.3 3.3 0 0117 21z" {st(f)}/>')
@base('cloud.rain')
def _(f, s):
    return (f'<path d="M7 15a4.5 4.5 0 01-.6-9 6 6 0 0111.4 1.5A3.8 3.8 0 0117.5 15z" {st(f)}/>'
            f'<path d="M8 18l-1 3M12 18l-1 3M16 18l-1 3" {S}/>')
@base('cloud.snow')
def _(f, s):
    return (f'<path d="M7 15a4.5 4.5 0 01-.6-9 6 6 0 0111.4 1.5A3.8 3.8 0 0117.5 15z" {st(f)}/>'
            f'<path d="M8 18.5h.1M12 20.5h.1M16 18.5h.1M10 22h.1M14 22h.1" {wide(S, "2.4")}/>')
@base('thermometer.snowflake')
def _(f, s):
    return (f'<path d="M15 14.5V5a2.5 2.5 0 00-5 0v9.5a4 4 0 105 0z" {S}/>'
            f'<path d="M5 3v6M2.4 4.5l5.2 3M2.4 7.5l5.2-3" {wide(S, "1.5")}/>')
@base('flag')
def _(f, s): return f'<path d="M5 21V4M5 4h11l-2 4 2 4H5" {st(f)}/>'
@base('folder')
def _(f, s): return f'<path d="M3 6.5A1.5 1.5 0 014.5 5H9l2 2.5h8.5A1.5 1.5 0 0121 9v9.5a1.5 1.5 0 01-1.5 1.5h-15A1.5 1.5 0 013 18.5z" {st(f)}/>'
@base('tray')
def _(f, s):
    body = f'<path d="M3 13l3-8h12l3 8v6H3z" {st(f)}/>'
    inner = f'<path d="M3 13h5l1.5 2.5h5L16 13h5" {W if f else S}/>'
    return body + inner
@base('archivebox')
def _(f, s):
    return (f'<rect x="3" y="4" width="18" height="4.5" rx="1" {st(f)}/>'
            f'<path d="M4.5 8.5V19a1 1 0 001 1h13a1 1 0 001-1V8.5" {st(f)}/>'
            f'<path d="M10 12.5h4" {W if f else S}/>')
@base('bell')
def _(f, s): return f'<path d="M6 16V11a6 6 0 0112 0v5l1.5 2h-15zM10 20.5a2 2 0 004 0" {st(f)}/>'
@base('lock')
def _(f, s):
    return (f'<rect x="5" y="10.5" width="14" height="10" rx="2" {st(f)}/>'
            f'<path d="M8 10.5V7.5a4 4 0 018 0v3" {S}/>')
@base('doc')
def _(f, s): return f'<path d="M6 3h8l4 4v14H6zM14 3v4h4" {st(f)}/>'
@base('doc.text')
def _(f, s): return f'<path d="M6 3h8l4 4v14H6zM14 3v4h4M9 12h6M9 16h6" {S}/>'
@base('doc.on.doc')
def _(f, s): return f'<path d="M8 7h8l3 3v11H8zM5 17V3h8" {S}/>'
@base('calendar')
def _(f, s): return f'<rect x="3.5" y="5" width="17" height="15.5" rx="2" {S}/><path d="M3.5 10h17M8 3v4M16 3v4" {S}/>'
@base('calendar.day.timeline.left')
def _(f, s): return f'<rect x="3.5" y="5" width="17" height="15.5" rx="2" {S}/><path d="M8 3v4M16 3v4M7 11v6M11 12h6M11 16h4" {S}/>'
@base('person')
def _(f, s): return f'<circle cx="12" cy="8" r="4" {st(f)}/><path d="M4.5 20.5a7.5 7.5 0 0115 0z" {st(f)}/>'
@base('person.2')
def _(f, s):
    return (f'<circle cx="9" cy="8" r="3.5" {st(f)}/><path d="M2.5 20a6.5 6.5 0 0113 0z" {st(f)}/>'
            f'<circle cx="16.5" cy="7.5" r="3" {st(f)}/><path d="M16 13.2a6 6 0 016 6.3h-4.5" {st(f)}/>')
@base('book.closed')
def _(f, s): return f'<path d="M6 3h12v18H6a2 2 0 01-2-2V5a2 2 0 012-2z" {st(f)}/><path d="M4 18a2 2 0 012-2h12" {W if f else S}/>'
@base('list.bullet')
def _(f, s): return f'<path d="M9 6h11M9 12h11M9 18h11M4.5 6h.1M4.5 12h.1M4.5 18h.1" {S}/>'
@base('list.bullet.indent')
def _(f, s): return f'<path d="M8 6h12M12 12h8M12 18h8M4 6h.1M8 12h.1M8 18h.1" {S}/>'
@base('line.3.horizontal.decrease')
def _(f, s): return f'<path d="M4 7h16M7 12h10M10 17h4" {s}/>'
@base('slider.horizontal.3')
def _(f, s): return f'<path d="M4 6h16M4 12h16M4 18h16" {S}/><circle cx="9" cy="6" r="2" fill="#fff" stroke="#000" stroke-width="2"/><circle cx="15" cy="12" r="2" fill="#fff" stroke="#000" stroke-width="2"/><circle cx="7" cy="18" r="2" fill="#fff" stroke="#000" stroke-width="2"/>'
@base('square.stack.3d.up')
def _(f, s): return f'<path d="M12 3l9 4.5-9 4.5-9-4.5z" {st(f)}/><path d="M3 12l9 4.5 9-4.5M3 16.5L12 21l9-4.5" {S}/>'
@base('square.grid.2x2')
def _(f, s):
    return ''.join(f'<rect x="{x}" y="{y}" width="7" height="7" rx="1.5" {st(f)}/>' for x in (3.5, 13.5) for y in (3.5, 13.5))
@base('square.and.arrow.up')
def _(f, s): return f'<path d="M8 10H6v11h12V10h-2M12 15V3M8 7l4-4 4 4" {S}/>'
@base('square.and.arrow.down')
def _(f, s): return f'<path d="M8 10H6v11h12V10h-2M12 3v12M8 11l4 4 4-4" {S}/>'
@base('hourglass')
def _(f, s): return f'<path d="M6 3h12M6 21h12M7 3c0 5 10 6 10 9s-10 4-10 9M17 3c0 5-10 6-10 9s10 4 10 9" {S}/>'
@base('tag')
def _(f, s): return f'<path d="M3 12V4a1 1 0 011-1h8l9 9-9 9z" {st(f)}/><circle cx="8" cy="8" r="1.2" fill="#fff" stroke="none"/>'
@base('trash')
def _(f, s): return f'<path d="M4 6h16M9 6V4h6v2M6 6l1 15h10l1-15M10 10v7M14 10v7" {S}/>'
@base('magnifyingglass')
def _(f, s): return f'<circle cx="10.5" cy="10.5" r="6.5" {S}/><path d="M15.5 15.5L21 21" {S}/>'
@base('text.magnifyingglass')
def _(f, s): return f'<path d="M3 5h14M3 10h6M3 15h5" {S}/><circle cx="15" cy="14" r="4" {S}/><path d="M18 17l3 3" {S}/>'
@base('text.badge.plus')
def _(f, s): return f'<path d="M3 6h12M3 11h12M3 16h7M18 13v8M14 17h8" {S}/>'
@base('mappin')
def _(f, s): return f'<path d="M12 21s7-6.5 7-12a7 7 0 00-14 0c0 5.5 7 12 7 12z" {st(f)}/><circle cx="12" cy="9" r="2.5" {W if f else S}/>'
@base('mappin.and.ellipse')
def _(f, s): return f'<path d="M12 17s5.5-5 5.5-9a5.5 5.5 0 00-11 0c0 4 5.5 9 5.5 9z" {S}/><circle cx="12" cy="8" r="1.8" {S}/><ellipse cx="12" cy="19.5" rx="8" ry="2" {S}/>'
@base('photo')
def _(f, s): return f'<rect x="3" y="4.5" width="18" height="15" rx="2" {S}/><path d="M3 17l5-5 4 4 3-3 6 6" {S}/><circle cx="16" cy="9" r="1.5" {S}/>'
@base('qrcode', 'qrcode.viewfinder')
def _(f, s):
    corners = 'M3 8V3h5M16 3h5v5M21 16v5h-5M8 21H3v-5'
    return f'<path d="{corners}" {S}/><rect x="7.5" y="7.5" width="3.5" height="3.5" {F}/><rect x="13" y="7.5" width="3.5" height="3.5" {F}/><rect x="7.5" y="13" width="3.5" height="3.5" {F}/><path d="M13.5 13.5h3v3" {S}/>'
ICLOUD = 'M7 19a4.5 4.5 0 01-.6-9 6 6 0 0111.4 1.5A3.8 3.8 0 0117.5 19z'
@base('icloud')
def _(f, s): return f'<path d="{ICLOUD}" {st(f)}/>'
@base('laptopcomputer.and.arrow.down')
def _(f, s): return f'<path d="M5 8v8h14V8M3 19h18M12 3v8M9 8l3 3 3-3" {S}/>'
@base('seal')
def _(f, s): return f'<path d="M12 2.5l2.4 1.8 3 .1.9 2.8 2.4 1.8-.9 2.9.9 2.9-2.4 1.8-.9 2.8-3 .1L12 21.5l-2.4-1.8-3-.1-.9-2.8-2.4-1.8.9-2.9-.9-2.9 2.4-1.8.9-2.8 3-.1z" {st(f)}/>'
@base('sidebar.right', 'sidebar.left')
def _(f, s): return f'<rect x="3" y="4.5" width="18" height="15" rx="2" {S}/><path d="M15 4.5v15" {S}/>'
@base('link')
def _(f, s): return f'<path d="M10 14a4 4 0 005.7 0l3-3a4 4 0 00-5.7-5.7l-1 1M14 10a4 4 0 00-5.7 0l-3 3a4 4 0 005.7 5.7l1-1" {S}/>'
@base('clock')
def _(f, s): return f'<circle cx="12" cy="12" r="9" {S}/><path d="M12 7v5l3 2" {S}/>'
@base('at')
def _(f, s): return f'<circle cx="12" cy="12" r="3.5" {S}/><path d="M15.5 8.5v5a2.5 2.5 0 005 0V12a8.5 8.5 0 10-3.5 6.9" {S}/>'
@base('eye')
def _(f, s): return f'<path d="M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12z" {S}/><circle cx="12" cy="12" r="3" {S}/>'
@base('cpu')
def _(f, s): return f'<rect x="6" y="6" width="12" height="12" rx="1.5" {S}/><rect x="9.5" y="9.5" width="5" height="5" {S}/><path d="M9 2v4M15 2v4M9 18v4M15 18v4M2 9h4M2 15h4M18 9h4M18 15h4" {S}/>'
@base('return')
def _(f, s): return f'<path d="M20 5v6a3 3 0 01-3 3H5M9 10l-4 4 4 4" {S}/>'
@base('checklist')
def _(f, s): return f'<path d="M3 6l1.5 1.5L7.5 4.5M3 13l1.5 1.5 3-3M11 6h10M11 13h10M11 19.5h10M4.5 19.5h.1" {S}/>'
@base('star')
def _(f, s): return f'<path d="M12 3l2.7 5.6 6.1.8-4.5 4.2 1.1 6.1L12 16.8l-5.4 2.9 1.1-6.1-4.5-4.2 6.1-.8z" {st(f)}/>'
@base('bolt')
def _(f, s): return f'<path d="M13 2L4 14h7l-1 8 9-12h-7z" {st(f)}/>'
@base('inbox')
def _(f, s): return BASES['tray'](f, s)
@base('pencil')
def _(f, s): return f'<path d="M4 20l1-5L16 4l4 4L9 19zM14 6l4 4" {S}/>'
@base('shippingbox')
def _(f, s): return f'<path d="M12 3l8.5 4.5v9L12 21l-8.5-4.5v-9zM3.5 7.5L12 12l8.5-4.5M12 12v9" {st(f)}/>'
@base('sparkles')
def _(f, s): return f'<path d="M10 3l1.6 5.4L17 10l-5.4 1.6L10 17l-1.6-5.4L3 10l5.4-1.6zM18 14l.8 2.2L21 17l-2.2.8L18 20l-.8-2.2L15 17l2.2-.8z" {st(f)}/>'
def _gear_path():
    # Eight teeth around a ring: outer radius 9.5, root radius 7.
    points = []
    for i in range(8):
        a = i * math.pi / 4
        for da, r in ((-0.22, 7), (-0.14, 9.5), (0.14, 9.5), (0.22, 7)):
            points.append((12 + r * math.cos(a + da), 12 + r * math.sin(a + da)))
    return 'M' + 'L'.join(f'{x:.2f} {y:.2f}' for x, y in points) + 'z'
GEAR = _gear_path()
@base('gearshape')
def _(f, s): return f'<path d="{GEAR}" {st(f)}/><circle cx="12" cy="12" r="3" {W if f else S}/>'
@base('externaldrive')
def _(f, s): return f'<rect x="2.5" y="7" width="19" height="10" rx="2.5" {st(f)}/><path d="M16.5 12h.1M13.5 12h.1" {W if f else S}/>'
@base('terminal')
def _(f, s): return f'<rect x="3" y="4.5" width="18" height="15" rx="2" {S}/><path d="M7 9.5l3 2.5-3 2.5M12 15h5" {S}/>'

# Marks that sit inside a circle or square (drawn smaller, white on fill).
INNER_SCALE = 0.62

# Every symbol name the views draw.
NAMES = """
archivebox archivebox.fill arrow.down arrow.down.circle arrow.down.to.line
arrow.forward.circle.fill arrow.right arrow.triangle.2.circlepath
arrow.triangle.branch arrow.turn.down.right arrow.up arrow.up.circle.fill
arrow.up.left.and.arrow.down.right arrow.uturn.backward
arrow.uturn.backward.circle.fill arrow.uturn.up at bell bell.badge bell.slash
bolt book.closed.fill calendar calendar.day.timeline.left checklist checkmark
checkmark.circle checkmark.circle.fill checkmark.icloud checkmark.icloud.fill
checkmark.seal checkmark.seal.fill checkmark.square checkmark.square.fill
chevron.down chevron.down.circle chevron.forward chevron.left chevron.right
circle circle.dotted circle.fill clock cloud cloud.rain.fill cloud.snow.fill
cloud.sun cloud.sun.fill cpu doc.on.doc doc.text ellipsis ellipsis.circle
exclamationmark exclamationmark.circle exclamationmark.icloud.fill
exclamationmark.triangle
exclamationmark.triangle.fill externaldrive eye flag flag.fill folder folder.badge.plus
folder.fill gearshape hourglass info.circle inbox laptopcomputer.and.arrow.down
line.3.horizontal.decrease line.3.horizontal.decrease.circle
line.3.horizontal.decrease.circle.fill link list.bullet list.bullet.indent
lock lock.circle lock.fill lock.icloud.fill magnifyingglass mappin
mappin.and.ellipse minus.circle moon.stars moon.stars.fill person
person.2.fill photo.badge.exclamationmark photo.badge.plus play.circle.fill
plus plus.circle plus.circle.fill qrcode qrcode.viewfinder repeat return
sidebar.right slider.horizontal.3 sparkles square square.and.arrow.down
square.and.arrow.up square.grid.2x2.fill square.stack.3d.up
square.stack.3d.up.fill star star.fill sun.max sun.max.fill sunrise sunrise.fill sunset tag
terminal text.badge.plus text.magnifyingglass thermometer.snowflake trash tray
tray.fill xmark xmark.circle xmark.square
""".split()


def inner(elements):
    k = INNER_SCALE
    t = 12 * (1 - k)
    return f'<g transform="translate({t:.2f} {t:.2f}) scale({k})">{elements}</g>'


def badge(kind):
    ring = '<circle cx="18.5" cy="18.5" r="5" fill="#fff" stroke="none"/>'
    dot = '<circle cx="18.5" cy="18.5" r="4" fill="#000"/>'
    marks = {
        'plus': '<path d="M18.5 16.3v4.4M16.3 18.5h4.4" stroke="#fff" stroke-width="1.6" stroke-linecap="round"/>',
        'exclamationmark': '<path d="M18.5 16.2v2.6M18.5 20.6v.1" stroke="#fff" stroke-width="1.6" stroke-linecap="round"/>',
    }
    return ring + dot + marks.get(kind, '')


def draw(name):
    parts = name.split('.')
    if name in BASES:
        return BASES[name](False, S)
    filled = parts[-1] == 'fill'
    if filled:
        parts = parts[:-1]
    joined = '.'.join(parts)
    if joined in BASES:
        return BASES[joined](filled, S)
    if len(parts) >= 2 and parts[-2] == 'badge':
        return draw('.'.join(parts[:-2]) + ('.fill' if filled else '')) + badge(parts[-1])
    if parts[-1] == 'badge':  # bell.badge
        return draw('.'.join(parts[:-1])) + '<circle cx="18.5" cy="5.5" r="3.5" fill="#000" stroke="#fff" stroke-width="1.5"/>'
    if parts[-1] == 'slash':
        return draw('.'.join(parts[:-1])) + f'<path d="M3 3l18 18" {S}/>'
    if parts[-1] in ('circle', 'square', 'seal', 'triangle', 'icloud'):
        frame = parts[-1]
        mark_name = '.'.join(parts[:-1])
        if frame == 'triangle':
            shape = f'<path d="M12 3L22 20H2z" {st(filled)}/>'
        elif frame == 'icloud':
            shape = f'<path d="{ICLOUD}" {st(filled)}/>'
        else:
            shape = BASES[frame](filled, S)
        m = BASES[mark_name](False, S)
        if filled:  # the mark knocked out of the filled frame
            m = m.replace('#000', '#fff').replace('#fff" stroke="#fff', '#000" stroke="#fff')
        if frame in ('triangle', 'icloud'):
            return shape + f'<g transform="translate(6 8) scale(0.5)">{m}</g>'
        return shape + inner(m)
    raise SystemExit(f'no drawing for {name}')


def main():
    out = os.path.join(HERE, 'icons')
    os.makedirs(out, exist_ok=True)
    for f in os.listdir(out):
        if f.endswith('.svg'):
            os.remove(os.path.join(out, f))
    for name in NAMES:
        svg = ('<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" '
               f'viewBox="0 0 24 24">{draw(name)}</svg>\n')
        with open(os.path.join(out, name + '.svg'), 'w') as fh:
            fh.write(svg)
    with open(os.path.join(HERE, 'icons.qrc'), 'w') as fh:
        fh.write('<!DOCTYPE RCC>\n<RCC version="1.0">\n  <qresource prefix="/symbols">\n')
        for name in NAMES:
            fh.write(f'    <file alias="{name}.svg">icons/{name}.svg</file>\n')
        fh.write('  </qresource>\n</RCC>\n')


if __name__ == '__main__':
    main()
