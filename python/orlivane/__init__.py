"""Saliency maps of pictures, bit for bit those of the Orlivane program.

    import orlivane
    image = orlivane.load("photo.jpg")            # uint8 (H, W, 3), RGB
    saliency = orlivane.saliency_map(image)       # float64 (H, W), 0..255
    orlivane.save("photo_saliency.png", orlivane.gray(saliency))

Functions: load, saliency_map, gray, overlay, save.
"""

from ._orlivane import __version__, gray, load, overlay, saliency_map, save

__all__ = ["__version__", "gray", "load", "overlay", "saliency_map", "save"]
