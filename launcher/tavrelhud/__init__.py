"""The Tavrel HUD launcher for Linux: facts gathered, one decision, one action."""
