"""A slow, plain reference of the random engine, written from its definition: ChaCha12
keystream, PCG32 key seeding, 64-bit draws, the unit conversions, chunk seeds and the
per-thread seeds. Used to check the library's seeded streams bit for bit."""
import struct

M32 = 0xFFFFFFFF
M64 = 0xFFFFFFFFFFFFFFFF
GOLDEN_GAMMA = 0x9E3779B97F4A7C15


def _rotl32(x, r):
    return ((x << r) | (x >> (32 - r))) & M32


def chacha12_block(key, n):
    state = [0x61707865, 0x3320646E, 0x79622D32, 0x6B206574] + list(key) + [n & M32, n >> 32, 0, 0]
    x = list(state)

    def qr(a, b, c, d):
        x[a] = (x[a] + x[b]) & M32; x[d] = _rotl32(x[d] ^ x[a], 16)
        x[c] = (x[c] + x[d]) & M32; x[b] = _rotl32(x[b] ^ x[c], 12)
        x[a] = (x[a] + x[b]) & M32; x[d] = _rotl32(x[d] ^ x[a], 8)
        x[c] = (x[c] + x[d]) & M32; x[b] = _rotl32(x[b] ^ x[c], 7)

    for _ in range(6):
        qr(0, 4, 8, 12); qr(1, 5, 9, 13); qr(2, 6, 10, 14); qr(3, 7, 11, 15)
        qr(0, 5, 10, 15); qr(1, 6, 11, 12); qr(2, 7, 8, 13); qr(3, 4, 9, 14)
    return [(a + b) & M32 for a, b in zip(x, state)]


def key_from_seed(s):
    key = []
    for _ in range(8):
        s = (s * 0x5851F42D4C957F2D + 0xA17654E46FBE17F3) & M64
        x = (((s >> 18) ^ s) >> 27) & M32
        r = s >> 59
        key.append(((x >> r) | (x << ((32 - r) & 31))) & M32)
    return key


class Engine:
    def __init__(self, seed):
        self.key = key_from_seed(seed)
        self.block = 0
        self.words = []

    def u32(self):
        if not self.words:
            self.words = chacha12_block(self.key, self.block)
            self.block += 1
        return self.words.pop(0)

    def u64(self):
        lo = self.u32()
        return (self.u32() << 32) | lo


def unit52(d):
    return struct.unpack("<d", struct.pack("<Q", 0x3FF0000000000000 | (d >> 12)))[0] - 1.0


def chunk_seed(base, k):
    z = (((k * GOLDEN_GAMMA) & M64) ^ base) + GOLDEN_GAMMA & M64
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & M64
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & M64
    return z ^ (z >> 31)


def siphash13_zero_key(t):
    def rotl(x, b):
        return ((x << b) | (x >> (64 - b))) & M64

    v = [0x736F6D6570736575, 0x646F72616E646F6D, 0x6C7967656E657261, 0x7465646279746573]

    def rnd():
        v[0] = (v[0] + v[1]) & M64; v[1] = rotl(v[1], 13); v[1] ^= v[0]; v[0] = rotl(v[0], 32)
        v[2] = (v[2] + v[3]) & M64; v[3] = rotl(v[3], 16); v[3] ^= v[2]
        v[0] = (v[0] + v[3]) & M64; v[3] = rotl(v[3], 21); v[3] ^= v[0]
        v[2] = (v[2] + v[1]) & M64; v[1] = rotl(v[1], 17); v[1] ^= v[2]; v[2] = rotl(v[2], 32)

    for m in (t, 8 << 56):
        v[3] ^= m
        rnd()
        v[0] ^= m
    v[2] ^= 0xFF
    rnd(); rnd(); rnd()
    return v[0] ^ v[1] ^ v[2] ^ v[3]


def thread_seed(global_seed, t):
    return (global_seed + siphash13_zero_key(t) * GOLDEN_GAMMA) & M64


def uniform_fill(base, n):
    """rand(n) from a base draw: chunks of 65,536, chunk k from chunk_seed(base, k)."""
    out = []
    for k in range((n + 65535) // 65536):
        e = Engine(chunk_seed(base, k))
        out.extend(unit52(e.u64()) for _ in range(min(65536, n - 65536 * k)))
    return out
