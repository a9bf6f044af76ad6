"""What the end-to-end tests, the soak, the demo and the figures share: the
Wine rig that runs the HUD beside the stand-in game (hudrig), the reader of
its picture (hudpicture), the reader of Windows executables (peimage), the
release zip's names (release) and what a Wine process costs (winecost).

Python finds this package through PYTHONPATH=testbed/python, which CTest sets
for every test and the scripts in tools/ set for what they run.
"""
