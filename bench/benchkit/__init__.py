"""Pieces of the quernix benchmark driver (bench/bench.py)."""
