#!/usr/bin/python3
# Writes the seed corpora of the fuzz targets (corpus/<target>/): valid frames, requests and HEX
# files of each kind, from which libFuzzer starts. Run from this folder; the files are kept in the
# repository, regression inputs of findings are added next to them by hand.
import hashlib
import io
import json
import os
import struct
import zipfile


def crc16(data):
    crc = 0
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


def with_crc(payload):
    c = crc16(payload)
    return bytes(payload) + bytes([c & 0xFF, c >> 8])


def boot(payload):
    out = bytearray([1])
    for b in with_crc(payload):
        if b in (1, 4, 0x10):
            out.append(0x10)
        out.append(b)
    out.append(4)
    return bytes(out)


def req(offset, stream, count):
    return bytes([0x44]) + struct.pack('<I', offset) + bytes([ord(stream)]) + struct.pack('<H', count)


def hexrec(rtype, address, data):
    b = bytes([len(data), address >> 8, address & 0xFF, rtype]) + bytes(data)
    return ':' + b.hex().upper() + '%02X' % ((-sum(b)) & 0xFF) + '\n'


def vreq(stream, offset, count):
    return bytes([ord(stream)]) + struct.pack('<I', offset) + struct.pack('<H', count)


# Every HEX seed but the damaged ones is a whole file: the loader refuses one without its end.
body = hexrec(4, 0, [0x1D, 0x00]) + hexrec(0, 0, range(16)) + hexrec(0, 16, range(16, 32))
eof = hexrec(1, 0, [])
flash = body + eof
complete = bytes([0x43, 0, 0, 0, 0, 0, 0, 0])
seeds = {
    'rx_decoders': {
        'boot_info_answer': bytes([0x00]) + boot([1, 2, 3]),
        'read_crc_answer_bursts': bytes([0x08]) + boot([4, 0x10, 0x01]),
        'noise_then_answer': bytes([0x02]) + b'\x55\xaa\x10' + boot([2]),
        'fpga_request': bytes([0x01]) + with_crc(req(256, 'a', 256)),
        'fpga_damaged_then_request': bytes([0x15]) + with_crc(req(0, 'd', 256))[:-1] + b'\x00' + with_crc(req(0, 'd', 256)),
        'fpga_complete_after_noise': bytes([0x03]) + b'\x00\x44' + with_crc(complete),
    },
    'handle_response': {
        'boot_info': bytes([0, 1, 2, 3]),
        'erase': bytes([0, 2, 0, 0]),
        'program_chain': bytes([2, 3, 0, 0]),
        'read_crc': bytes([0, 4, 0x34, 0x12]),
        'request_algo': bytes([1]) + req(0, 'a', 256),
        'request_data_end': bytes([1]) + req(1990, 'd', 256),
        'request_large': bytes([1]) + req(100, 'a', 4000),
        'request_short': bytes([1, 0x44, 1, 2]),
        'complete': bytes([1]) + complete,
        'error': bytes([1, 0x45, 0, 0, 0, 0, 0, 0xFE, 0]),
    },
    'hex_loader': {
        'flash_records.hex': flash.encode(),
        'crlf.hex': flash.replace('\n', '\r\n').encode(),
        'segment_address.hex': (hexrec(2, 0, [0xD0, 0x00]) + hexrec(0, 0x10, range(8)) + hexrec(1, 0, [])).encode(),
        'crosses_64k.hex': (hexrec(4, 0, [0x9D, 0x00]) + hexrec(0, 0xFFF8, range(16)) + hexrec(4, 0, [0x9D, 0x01])
                            + hexrec(0, 0, range(8)) + hexrec(1, 0, [])).encode(),
        'blank_lines.hex': ('\n  \n' + flash + '\t\n').encode(),
        'boot_flash_only.hex': (hexrec(4, 0, [0x1F, 0xC0]) + hexrec(0, 0, range(16)) + hexrec(1, 0, [])).encode(),
        'long_record.hex': (hexrec(4, 0, [0x1D, 0x00]) + hexrec(0, 0, [0x10] * 255) + hexrec(1, 0, [])).encode(),
        'not_a_record.hex': (body + 'garbage\n' + eof).encode(),
        'lower_case.hex': flash.lower().encode(),
        'after_end_of_file.hex': (flash + hexrec(0, 0x40, range(8)) + 'junk\n\x1a').encode(),
        'start_addresses.hex': (body + hexrec(3, 0, [0, 0, 1, 0]) + hexrec(5, 0, [0x9D, 0, 0, 0]) + eof).encode(),
        'bad_checksum.hex': (body.replace('0102', '0103', 1) + eof).encode(),
        'cut_off.hex': body.encode(),
    },
    'vme_reader': {
        'sequential': bytes([0]) + b''.join(vreq('d', o, 256) for o in range(0, 2048, 256)),
        'ends': bytes([1]) + vreq('a', 2990, 256) + vreq('a', 3000, 16) + vreq('d', 69990, 990),
        'far_and_stray': bytes([0]) + vreq('d', 0xFFFFFFF0, 16) + vreq('x', 0, 16) + vreq('a', 0, 0) + vreq('d', 65536, 65535),
    },
    'sim_decoder': {
        'host_frames': boot([1]) + boot([3, 0x10, 0x00, 0x10, 0x01, 0x04]) + boot([4] + [0] * 10),
        'escaped_eot_and_restart': bytes([1, 0x10, 4, 1, 2]) + boot([2]),
        'raw_answer': with_crc(req(0, 'd', 4)[:6] + bytes([4, 0, 1, 2, 3, 4])),
        'raw_other': with_crc(bytes([0x50, 0, 0, 0, 0, 0x61, 0, 0])),
    },
}


# Bundles: zip archives of a manifest and the files it names, stored (so that mutations reach the
# manifest's text) or deflated. The signed seed, corpus/bundle_reader/signed.varnel, is made by
# varnel-bundle (create, then sign) and kept as it is.
def zipped(entries, method=zipfile.ZIP_STORED):
    out = io.BytesIO()
    with zipfile.ZipFile(out, 'w') as z:
        for name, data in entries:
            info = zipfile.ZipInfo(name, date_time=(2025, 6, 1, 12, 0, 0))
            info.compress_type = method
            z.writestr(info, data)
    return out.getvalue()


def member(name, data):
    return {'name': name, 'size': len(data), 'sha256': hashlib.sha256(data).hexdigest()}


image = bytes(range(64))
bundle_hex = (hexrec(4, 0, [0x1D, 0x00]) + ''.join(hexrec(0, a, image[a:a + 16]) for a in range(0, 64, 16))
              + hexrec(1, 0, [])).encode()
algo, data = b'a' * 300, b'd' * 500
hex_entry = dict(member('fw.hex', bundle_hex), image_start=0x9D000000, image_length=len(image),
                 image_crc=crc16(image))
plain = {'format': 1, 'product': 'X200', 'version': '2.4.1', 'created': '2025-06-01T12:00:00Z',
         'hex': hex_entry}
full = dict(plain, algo=member('algo.vme', algo), data=member('data.vme', data), bootloader_min='1.2',
            notes='first release')
plain_text, full_text = json.dumps(plain, indent=2), json.dumps(full, indent=2)
files = [('fw.hex', bundle_hex), ('algo.vme', algo), ('data.vme', data)]
seeds['bundle_reader'] = {
    'plain.varnel': zipped([('manifest.json', plain_text), files[0]]),
    'fpga.varnel': zipped([('manifest.json', full_text)] + files),
    'deflated.varnel': zipped([('manifest.json', full_text)] + files, zipfile.ZIP_DEFLATED),
    'slip.varnel': zipped([('manifest.json', plain_text), ('../fw.hex', bundle_hex)]),
    'extra.varnel': zipped([('manifest.json', plain_text), files[0], ('notes.txt', b'x')]),
}
seeds['bundle_manifest'] = {
    'plain.json': plain_text.encode(),
    'full.json': full_text.encode(),
    'format2.json': json.dumps(dict(plain, format=2)).encode(),
    'twice.json': b'{"format": 1, "format": 1}',
}

for target, files in seeds.items():
    os.makedirs(os.path.join('corpus', target), exist_ok=True)
    for name, data in files.items():
        with open(os.path.join('corpus', target, name), 'wb') as f:
            f.write(data)
