"""What the end-to-end tests, the soak, the demo and the figures share: the
Wine rig that runs the HUD beside the stand-in game (hudrig), the reader of
its picture (hudpicture) and what a Wine process costs (winecost).

Each of them finds this package the same way, from the repository root:

    ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
    from hudsupport import hudrig
"""
