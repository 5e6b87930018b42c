import tavelkin as tk

a = tk.ndarray([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
print("a.shape:", a.shape, "a.ndim:", a.ndim, "a.size:", a.size, "a.dtype:", a.dtype)
print("a.tolist():", a.tolist())
print("a.T.tolist():", a.T.tolist())
print("a.item(1, 2):", a.item(1, 2))
z = tk.ndarray([1 + 2j, 3.5])
print("complex:", z.dtype, z.tolist(), "real:", z.real.tolist(), "imag:", z.imag.tolist())
print("exported:", len(tk.__all__), "names, starting", tk.__all__[:6])
