#==============================================================================
# Quenlor: turn, zoom, skew and tilt a Bitmap, or draw one into another
#------------------------------------------------------------------------------
# Put Quenlor.dll in the game's folder, next to Game.exe, and paste this whole
# script into the script editor, above Main. Then, for any Bitmap:
#
#   bitmap.rotate!(30)                                   # 30 degrees clockwise
#   bitmap.transform!(Quenlor::Matrix.zoom(2).turn(30))  # zoom, then turn
#   square.draw_from!(sprite, Quenlor::Matrix.turn(30))  # into another bitmap
#   ground.draw_from!(map, camera)                       # a Mode 7 ground
#
# transform! and draw_from! take :smooth => true, which blends the four pixels
# around each point instead of taking the nearest one, and :filter, which
# averages everything each pixel covers, so that a far ground stays still
# instead of shimmering:
#
#   bitmap.transform!(Quenlor::Matrix.turn(30), :smooth => true)  # smooth turn
#   levels = Quenlor::Levels.new(map)                 # once, beside the map
#   ground.draw_from!(map, camera, :filter => levels) # every frame
#   bitmap.transform!(Quenlor::Matrix.zoom(0.2), :filter => true)
#
# rotate! and transform! change the bitmap itself and keep its size: what
# moves outside is lost, what is uncovered becomes transparent. Every call
# starts from the pixels the bitmap has now, so turning a turned bitmap loses a
# little more each time: keep the original and transform a fresh copy of it
# instead. draw_from! rewrites every pixel of the bitmap from another one of
# any size, which it leaves alone.
#
# All three return true when the bitmap was drawn and false when it was not
# (a disposed bitmap, or no memory for the work).
#==============================================================================

module Quenlor
  # The release of this script; Quenlor.dll's Properties > Details show the same.
  VERSION = '1.0.0'

  # Where the game finds the library. To keep it in the System folder, write
  # 'System\\Quenlor.dll' here.
  LIBRARY = 'Quenlor'

  QUENLOR_A = Win32API.new(LIBRARY, 'QuenlorA', 'lp', 'i')
  QUENLOR_M = Win32API.new(LIBRARY, 'QuenlorM', 'lp', 'i')
  QUENLOR_D = Win32API.new(LIBRARY, 'QuenlorD', 'llpl', 'i')
  QUENLOR_L = Win32API.new(LIBRARY, 'QuenlorL', 'll', 'i')
  QUENLOR_F = Win32API.new(LIBRARY, 'QuenlorF', 'lllpl', 'i')

  # The bits of a Hash of drawing options: the library's flags, and :filter,
  # which the script keeps to itself and answers by calling QuenlorF.
  SMOOTH = 1
  REPEAT = 2
  FILTER = 4
  DRAW_OPTIONS = { :smooth => SMOOTH, :repeat => REPEAT, :filter => FILTER }

  # Raised when the moves squash the picture flat (a zoom or a stretch by 0,
  # say), so that no pixel of the result can come from the picture.
  class SingularMatrix < ArgumentError
  end

  # The largest number a single-precision float holds.
  SINGLE_MAX = 3.4028234663852886e38

  # value as a Float; an ArgumentError naming `what` unless it is a finite
  # number.
  def self.number(value, what)
    unless value.is_a?(Numeric) && value.to_f.finite?
      raise ArgumentError, "#{what} must be a finite number, not #{value.inspect}"
    end
    value.to_f
  end

  # value as a Float; an ArgumentError unless it is a finite number a single
  # holds. (The hosts' pack('f') turns a number beyond a single's range into
  # the largest single, not infinity.)
  def self.single(value, what)
    value = number(value, what)
    unless value.abs <= SINGLE_MAX
      raise ArgumentError, "#{what} must lie within a single's range " +
                           "(#{SINGLE_MAX}), not #{value}"
    end
    value
  end

  # Nine numbers handed to the library as they are, packed; `takes` says what
  # else the method would have taken.
  def self.raw_matrix(numbers, takes)
    unless numbers.is_a?(Array) && numbers.size == 9
      raise ArgumentError, "#{takes} or nine numbers"
    end
    numbers.map { |v| single(v, 'every matrix number') }.pack('f9')
  end

  # The library's centre for a width or height: the single nearest
  # extent / 2 - 0.001.
  def self.centre(extent)
    rounded(extent * 0.5 - 0.001)
  end

  # How many of the top rows of a width x height bitmap the library, drawing
  # into it with `numbers` (nine packed singles), samples at or above a
  # camera's horizon: rows where some pixel's denominator w, rounded as the
  # library rounds it, is not above 0.
  def self.rows_behind(numbers, width, height)
    m = numbers.unpack('f9')
    cx = centre(width)
    cy = centre(height)
    # w = (m7 dy + m6 dx) + m8 in singles falls from the bottom row to the top
    # in every column, and is least in a row at its first or last column: the
    # rows behind are the top ones, found by halving.
    columns = [rounded(0 - cx), rounded(rounded(width - 1) - cx)]
    behind = 0
    ahead = height
    while behind < ahead
      row = (behind + ahead) / 2
      dy = rounded(rounded(height - 1 - row) - cy)
      m7dy = rounded(m[7] * dy)
      if columns.any? { |dx| !(rounded(rounded(m7dy + rounded(m[6] * dx)) + m[8]) > 0.0) }
        behind = row + 1
      else
        ahead = row
      end
    end
    behind
  end

  # The single nearest a Float: the library's rounding of each step. The sum
  # or product of two singles, worked out in a Float and then rounded, is
  # the single the library gets: a Float's 53 bits are enough that rounding
  # twice never differs from rounding once.
  def self.rounded(value)
    [value].pack('f').unpack('f')[0]
  end

  # Where a moved picture `moved` pixels across lands against the centre of a
  # bitmap `destination` pixels across: half a pixel back when both are whole
  # and differ by an odd number, so that its pixels fall whole.
  def self.placement(moved, destination)
    return 0.0 unless moved.finite? && moved == moved.floor
    (destination - moved) % 2.0 == 0.0 ? 0.0 : -0.5
  end

  # The library's flags for a Hash of drawing options, each allowed one named
  # with its bit in `bits`; an ArgumentError naming `method` for anything else.
  def self.draw_flags(options, method, bits)
    raise ArgumentError, "#{method} takes its options as a Hash" unless options.is_a?(Hash)
    flags = 0
    options.each do |key, value|
      bit = bits[key]
      raise ArgumentError, "#{method} has no option #{key.inspect}" unless bit
      flags |= bit if value
    end
    flags
  end

  # The levels handle QuenlorF gets for the :filter option `value` of
  # `method`, drawing from `source`: 0 makes the levels in the call; nil for
  # levels that have been disposed.
  def self.levels_handle(value, source, method)
    return 0 if value == true
    unless value.is_a?(Levels)
      raise ArgumentError, "#{method}: :filter takes true or the source's " +
                           "Quenlor::Levels, not #{value.inspect}"
    end
    unless value.map.equal?(source)
      raise ArgumentError, "#{method}: these Quenlor::Levels were made from " +
                           'another bitmap than the source'
    end
    value.disposed? ? nil : value.bitmap.object_id
  end

  # Draws `source` into `destination` through nine packed numbers: filtered
  # from the levels handle `levels` when there is one, else with `flags`.
  def self.draw(destination, source, levels, numbers, flags)
    if levels
      drawn = QUENLOR_F.call(destination.object_id, source.object_id, levels, numbers,
                             flags & REPEAT)
    else
      drawn = QUENLOR_D.call(destination.object_id, source.object_id, numbers, flags)
    end
    (drawn & 0xFF) != 0
  end

  # The sine and cosine of a clockwise turn; whole quarter turns are exact.
  def self.sine_cosine(degrees)
    quarters = degrees / 90.0
    if quarters == quarters.floor
      k = (quarters % 4.0).to_i
      [[0.0, 1.0, 0.0, -1.0][k], [1.0, 0.0, -1.0, 0.0][k]]
    else
      radians = degrees * Math::PI / 180.0
      [Math.sin(radians), Math.cos(radians)]
    end
  end

  #----------------------------------------------------------------------------
  # How the picture moves, as the player sees it: x to the right, y down,
  # distances in pixels from the picture's centre. Each move happens after the
  # ones before it, so
  #
  #   Quenlor::Matrix.zoom(2).turn(30).shift(10, 0)
  #
  # zooms, then turns, then shifts 10 pixels to the right. Every method returns
  # a new Matrix; `a * b` is b first, then a.
  #----------------------------------------------------------------------------
  class Matrix
    # Where each point of the picture goes: nine Floats, row-major (frozen).
    attr_reader :values

    def initialize(values = [1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0])
      unless values.is_a?(Array) && values.size == 9
        raise ArgumentError, 'a Quenlor::Matrix holds nine numbers'
      end
      @values = values.map { |v| Quenlor.number(v, 'every matrix number') }.freeze
    end

    def self.identity
      new
    end

    def self.turn(degrees)
      new.turn(degrees)
    end

    def self.zoom(factor)
      new.zoom(factor)
    end

    def self.stretch(x, y)
      new.stretch(x, y)
    end

    def self.skew(x, y = 0)
      new.skew(x, y)
    end

    def self.shift(x, y)
      new.shift(x, y)
    end

    def self.floor(tilt, distance)
      new.floor(tilt, distance)
    end

    # Turns clockwise about the centre. Whole quarter turns are exact.
    def turn(degrees)
      s, c = Quenlor.sine_cosine(Quenlor.number(degrees, 'the angle'))
      # With y down, (c, s) points clockwise from the x axis.
      followed_by([c, -s, 0.0, s, c, 0.0, 0.0, 0.0, 1.0])
    end

    # Grows (above 1) or shrinks (below 1) about the centre.
    def zoom(factor)
      factor = Quenlor.number(factor, 'the zoom')
      stretch(factor, factor)
    end

    # Widths times x, heights times y; a negative factor mirrors.
    def stretch(x, y)
      x = Quenlor.number(x, 'the width factor')
      y = Quenlor.number(y, 'the height factor')
      followed_by([x, 0.0, 0.0, 0.0, y, 0.0, 0.0, 0.0, 1.0])
    end

    # Leans the picture: a point h pixels above the centre moves h * x to the
    # right, a point d pixels right of the centre moves d * y up.
    def skew(x, y = 0)
      x = Quenlor.number(x, 'the skew')
      y = Quenlor.number(y, 'the skew')
      followed_by([1.0, -x, 0.0, -y, 1.0, 0.0, 0.0, 0.0, 1.0])
    end

    # Moves x pixels to the right and y pixels down.
    def shift(x, y)
      x = Quenlor.number(x, 'the shift')
      y = Quenlor.number(y, 'the shift')
      followed_by([1.0, 0.0, x, 0.0, 1.0, y, 0.0, 0.0, 1.0])
    end

    # Lays the picture down as a floor (a Mode 7 ground view): its top tips
    # away by `tilt` degrees (between -90 and 90), seen by an eye `distance`
    # pixels in front of its centre. Keep the distance above half the
    # picture's height, or what lies behind the eye shows up mirrored above
    # the horizon.
    def floor(tilt, distance)
      tilt = Quenlor.number(tilt, 'the tilt')
      distance = Quenlor.number(distance, 'the distance')
      unless tilt > -90.0 && tilt < 90.0
        raise ArgumentError, 'the tilt must lie strictly between -90 and 90 degrees'
      end
      raise ArgumentError, 'the distance must be above 0' unless distance > 0.0
      radians = tilt * Math::PI / 180.0
      c = Math.cos(radians)
      s = Math.sin(radians)
      # A point y pixels below the centre tips to depth distance - y * s and
      # height y * c; the eye divides by depth / distance.
      followed_by([1.0, 0.0, 0.0, 0.0, c, 0.0, 0.0, -s / distance, 1.0])
    end

    # `other` first, then self.
    def *(other)
      a = other.values
      b = values
      r = []
      3.times do |i|
        3.times do |j|
          r << (b[i * 3] * a[j] + b[i * 3 + 1] * a[3 + j]) + b[i * 3 + 2] * a[6 + j]
        end
      end
      Matrix.new(r)
    end

    # This matrix, then the move whose nine numbers are `move`.
    def followed_by(move)
      Matrix.new(move) * self
    end
    private :followed_by

    # The nine numbers QuenlorM needs to make these moves on a bitmap of
    # width x height, or QuenlorD to draw a picture of width x height, moved,
    # into a bitmap of dest_width x dest_height: the inverse of the moves (from
    # each pixel of the result back to the picture), in the bitmaps' stored
    # rows, which run bottom-up, sampling each pixel at its centre. The
    # library adds the centre back before it divides by the third row, which
    # the numbers allow for. Raises SingularMatrix when the moves squash the
    # picture flat.
    #
    # The library's centres lie a hair (0.001) short of the bitmaps' middles,
    # which settles ties between nearest pixels. For smooth sampling the moves
    # are about the exact middles instead: otherwise a mirror or a quarter
    # turn would sample 0.002 off each pixel's centre and blend in a trace of
    # the next pixel.
    def library_matrix(width, height, dest_width = width, dest_height = height,
                       smooth = false)
      a = values
      c0 = a[4] * a[8] - a[5] * a[7]
      c1 = a[5] * a[6] - a[3] * a[8]
      c2 = a[3] * a[7] - a[4] * a[6]
      det = (a[0] * c0 + a[1] * c1) + a[2] * c2
      if det == 0.0 || !det.finite?
        raise SingularMatrix, 'the moves squash the picture flat (a zoom or ' +
                              'stretch by 0?): nothing can be drawn'
      end
      b = [c0 / det,
           (a[2] * a[7] - a[1] * a[8]) / det,
           (a[1] * a[5] - a[2] * a[4]) / det,
           c1 / det,
           (a[0] * a[8] - a[2] * a[6]) / det,
           (a[2] * a[3] - a[0] * a[5]) / det,
           c2 / det,
           (a[1] * a[6] - a[0] * a[7]) / det,
           (a[0] * a[4] - a[1] * a[3]) / det]
      # Stored y grows upwards on screen.
      b[1] = -b[1]
      b[3] = -b[3]
      b[5] = -b[5]
      b[7] = -b[7]
      # Into a bitmap of another size, a move that is not a perspective one
      # lands the picture half a pixel left (or up) of the centre where it
      # spans a whole number of pixels whose difference from the bitmap's is
      # odd: then pixels unturned, quarter turned or zoomed by a whole factor
      # fall whole, not on the edges of the bitmap's.
      tx = 0.0
      ty = 0.0
      if a[6] == 0.0 && a[7] == 0.0 && a[8] == 1.0 &&
         (width != dest_width || height != dest_height)
        tx = Quenlor.placement(a[0].abs * width + a[1].abs * height, dest_width)
        ty = Quenlor.placement(a[3].abs * width + a[4].abs * height, dest_height)
      end
      # The library measures a pixel's offset from its corner; sample at its
      # centre instead, moved by that placement (up on screen is down in
      # stored rows).
      ox = 0.5 - tx
      oy = 0.5 + ty
      if smooth
        ox += Quenlor.centre(dest_width) - dest_width * 0.5
        oy += Quenlor.centre(dest_height) - dest_height * 0.5
      end
      3.times { |i| b[i * 3 + 2] = (b[i * 3 + 2] + ox * b[i * 3]) + oy * b[i * 3 + 1] }
      cx = Quenlor.centre(width)
      cy = Quenlor.centre(height)
      if smooth
        # Offsets from the picture's middle, which the library's centre then
        # replaces.
        hx = width * 0.5
        hy = height * 0.5
        m = [b[0] + hx * b[6], b[1] + hx * b[7], b[2] + (hx * b[8] - cx),
             b[3] + hy * b[6], b[4] + hy * b[7], b[5] + (hy * b[8] - cy),
             b[6], b[7], b[8]]
      else
        m = [b[0] + cx * b[6], b[1] + cx * b[7], b[2] + cx * (b[8] - 1.0),
             b[3] + cy * b[6], b[4] + cy * b[7], b[5] + cy * (b[8] - 1.0),
             b[6], b[7], b[8]]
      end
      m.each do |v|
        unless v.abs <= SINGLE_MAX
          raise SingularMatrix, "the moves need numbers beyond the library's " +
                                'range (a zoom near 0 or near infinity?)'
        end
      end
      m
    end
  end

  #----------------------------------------------------------------------------
  # A Mode 7 camera over a map: an eye at a place over the map, looking along
  # a heading, at a height above it, seeing the ground on a screen of
  # screen_width x screen_height below a horizon line.
  #
  #   camera = Quenlor::Camera.new(544, 416)
  #   camera.heading = 90             # looking right along the map
  #   camera.follow(hero_x, hero_y, 160)
  #   ground.draw_from!(map, camera)  # ground: a 544 x 416 Bitmap
  #   x, y, scale = camera.screen_point(hero_x, hero_y)
  #
  # Places on the map are in map pixels from its top-left corner (x to the
  # right, y down), places on the screen in screen pixels from its top-left.
  #----------------------------------------------------------------------------
  class Camera
    # The farthest from the screen's corner, either way, that screen_point
    # places a point: well within what a Sprite's x and y hold.
    FARTHEST_SPOT = 1073741824.0

    attr_reader :screen_width, :screen_height, :x, :y, :heading, :height,
                :horizon, :focal

    # Over the map's corner, looking up the map; the horizon a quarter down
    # the screen; the eye as high as the screen below the horizon is tall, so
    # that the bottom edge shows the map at its own size; a 90-degree view
    # across the screen.
    def initialize(screen_width, screen_height)
      unless screen_width.is_a?(Integer) && screen_height.is_a?(Integer) &&
             screen_width > 0 && screen_height > 0
        raise ArgumentError, 'the screen needs a whole width and height above 0'
      end
      @screen_width = screen_width
      @screen_height = screen_height
      @x = 0.0
      @y = 0.0
      @heading = 0.0
      @horizon = screen_height * 0.25
      @height = screen_height * 0.75
      @focal = screen_width * 0.5
    end

    # The eye's place over the map.
    def x=(value)
      @x = Quenlor.number(value, 'the camera x')
    end

    def y=(value)
      @y = Quenlor.number(value, 'the camera y')
    end

    # Where the eye looks, in degrees clockwise from up the map: 0 up, 90
    # right, 180 down, 270 left.
    def heading=(degrees)
      @heading = Quenlor.number(degrees, 'the heading')
    end

    # The eye's height above the map, in map pixels. Higher shows more of the
    # map, smaller.
    def height=(value)
      @height = positive(value, 'the camera height')
    end

    # The screen row, from the top, where the ground meets the sky. Rows above
    # it are left transparent.
    def horizon=(row)
      @horizon = Quenlor.number(row, 'the horizon')
    end

    # The eye's distance from the screen, in screen pixels: larger narrows the
    # view, as a telephoto lens does.
    def focal=(value)
      @focal = positive(value, 'the focal')
    end

    # Puts the eye `distance` map pixels behind the map point (x, y), seen
    # along the heading: the way to follow a player standing there.
    def follow(x, y, distance)
      x = Quenlor.number(x, 'the x to follow')
      y = Quenlor.number(y, 'the y to follow')
      distance = Quenlor.number(distance, 'the distance')
      s, c = Quenlor.sine_cosine(@heading)
      @x = x - s * distance
      @y = y + c * distance
      self
    end

    # The move that draws a map of map_width x map_height as the camera sees
    # it into a bitmap of the screen's size: what draw_from!(map, camera,
    # options) uses. What lies behind the eye shows mirrored above the
    # horizon: draw_from! clears those rows (sky_rows). With :repeat => true
    # the map is an endless floor of tiles, which looks the same from any
    # place a whole map away: the eye's place counts modulo the map's size,
    # so that single precision keeps it however far the eye has gone.
    def matrix(map_width, map_height, options = {})
      repeat = Quenlor.draw_flags(options, 'matrix', DRAW_OPTIONS) & REPEAT != 0
      x = repeat ? @x % map_width : @x
      y = repeat ? @y % map_height : @y
      s, c = Quenlor.sine_cosine(@heading)
      # A map point's offset from the eye, from its offset p from the map's
      # centre: p + (ox, oy). Along the heading (s, -c) it lies at depth z,
      # across it (c, s) at l to the right; the screen shows it at
      # focal * l / z right of the centre and focal * height / z below the
      # horizon.
      ox = map_width * 0.5 - x
      oy = map_height * 0.5 - y
      f = @focal
      z = s * ox - c * oy
      below = @horizon - @screen_height * 0.5
      Matrix.new([f * c, f * s, f * (c * ox + s * oy),
                  below * s, -(below * c), below * z + f * @height,
                  s, -c, z])
    end

    # How many of the screen's top rows draw_from!(map, camera, options)
    # clears for a map of map_width x map_height: every row where the library
    # samples some pixel at or above the horizon, behind the eye.
    def sky_rows(map_width, map_height, options = {})
      flags = Quenlor.draw_flags(options, 'sky_rows', DRAW_OPTIONS)
      numbers = matrix(map_width, map_height, options).library_matrix(
        map_width, map_height, @screen_width, @screen_height, flags & (SMOOTH | FILTER) != 0)
      Quenlor.rows_behind(numbers.pack('f9'), @screen_width, @screen_height)
    end

    # Where the map point (map_x, map_y) shows on the screen, and how large:
    # [x, y, scale], scale being how many screen pixels a map pixel there
    # spans across the view (along the view the ground is shortened more, by
    # (y - horizon) / focal), which is how large a character standing upright
    # there shows; nil when the point lies level with the eye or behind it,
    # or so near level with the eye, or so far aside, that it would show more
    # than FARTHEST_SPOT pixels away. To stand a character there: sprite.x =
    # x.round, sprite.y = y.round, with sprite.ox at the middle of its feet
    # and sprite.oy at their bottom, sprite.zoom_x = sprite.zoom_y = scale,
    # and sprite.z growing with y so that nearer characters hide farther ones.
    def screen_point(map_x, map_y)
      s, c = Quenlor.sine_cosine(@heading)
      dx = Quenlor.number(map_x, 'the map x') - @x
      dy = Quenlor.number(map_y, 'the map y') - @y
      z = s * dx - c * dy
      return nil unless z > 0.0
      l = c * dx + s * dy
      scale = @focal / z
      x = @screen_width * 0.5 + l * scale
      y = @horizon + @height * scale
      # Written so that NaN fails too.
      return nil unless x.abs <= FARTHEST_SPOT && y.abs <= FARTHEST_SPOT
      [x, y, scale]
    end

    def positive(value, what)
      value = Quenlor.number(value, what)
      raise ArgumentError, "#{what} must be above 0" unless value > 0.0
      value
    end
    private :positive
  end

  #----------------------------------------------------------------------------
  # The smaller levels of a map (half its size, a quarter, ... down to one
  # pixel) in a Bitmap of their own, for filtered drawing. Made once, they
  # spare every draw_from!(map, camera, :filter => levels) the work that
  # :filter => true does in each call.
  #
  #   @levels = Quenlor::Levels.new(@map)   # once, beside the map
  #   @ground.bitmap.draw_from!(@map, @camera, :filter => @levels)
  #
  # The levels are a copy of the map's picture: after drawing on the map, call
  # refresh, or the far ground keeps showing the map as it was. They take
  # half the map's memory (a 1024 x 1024 map's: 512 x 1023 pixels, 2 MB);
  # dispose them with the map.
  #----------------------------------------------------------------------------
  class Levels
    # The map they are made from, and the Bitmap that holds them.
    attr_reader :map, :bitmap

    # [width, height] of the levels of a map of width x height: half its
    # width, and every level's height together, each level half the one
    # before (rounded up) until both sides are 1.
    def self.size(width, height)
      w, h, rows = width, height, 0
      loop do
        w = (w + 1) / 2
        h = (h + 1) / 2
        rows += [h, 1].max
        break if w <= 1 && h <= 1
      end
      [[(width + 1) / 2, 1].max, rows]
    end

    def initialize(map)
      raise ArgumentError, 'Quenlor::Levels needs a Bitmap' unless map.is_a?(Bitmap)
      raise ArgumentError, 'Quenlor::Levels needs a live Bitmap, not a disposed one' if map.disposed?
      @map = map
      @bitmap = Bitmap.new(*Levels.size(map.width, map.height))
      unless refresh
        @bitmap.dispose
        raise ArgumentError, 'Quenlor::Levels could not be made (no memory for them?)'
      end
    end

    # Makes the levels again from the map as it is now. False when the map or
    # the levels have been disposed.
    def refresh
      return false if disposed? || @map.disposed?
      (QUENLOR_L.call(@bitmap.object_id, @map.object_id) & 0xFF) != 0
    end

    def dispose
      @bitmap.dispose unless @bitmap.disposed?
    end

    def disposed?
      @bitmap.disposed?
    end
  end
end

class Bitmap
  # Turns the bitmap in place about its centre, clockwise for a positive
  # angle, with the library's own turn, which takes the nearest pixel. The
  # smooth turn is transform!(Quenlor::Matrix.turn(degrees), :smooth => true).
  def rotate!(degrees, options = nil)
    unless options.nil?
      raise ArgumentError, 'rotate! is the exact nearest-pixel turn and takes no options; ' +
                           'for a smooth turn: transform!(Quenlor::Matrix.turn(degrees), ' +
                           ':smooth => true)'
    end
    return false if disposed?
    degrees = Quenlor.number(degrees, 'the angle')
    # Whole turns taken off exactly: a single holds 36000030 only roughly.
    angle = [degrees % 360.0].pack('f')
    (Quenlor::QUENLOR_A.call(object_id, angle) & 0xFF) != 0
  end

  # Moves the bitmap's picture in place: `matrix` is a Quenlor::Matrix, or an
  # Array of nine numbers that goes to the library as it is. Options:
  #   :smooth => true  blends the four pixels around each point, weighted by
  #                    their alpha, instead of taking the nearest: a smooth
  #                    turn, zoom or tilt, with edges that fade over a pixel.
  #   :filter => true  averages everything each pixel covers where the move
  #                    shrinks the picture (smooth where it does not): a
  #                    shrink or a far tilt without noise. Slower than
  #                    :smooth, as it makes the picture's levels each call.
  def transform!(matrix, options = {})
    return false if disposed?
    flags = Quenlor.draw_flags(options, 'transform!', :smooth => Quenlor::SMOOTH,
                                                      :filter => Quenlor::FILTER)
    if flags & Quenlor::FILTER != 0 && options[:filter] != true
      raise ArgumentError, 'transform! makes the levels in the call: :filter => true'
    end
    if matrix.is_a?(Quenlor::Matrix)
      numbers = matrix.library_matrix(width, height, width, height, flags != 0).pack('f9')
    else
      numbers = Quenlor.raw_matrix(matrix, 'transform! takes a Quenlor::Matrix')
    end
    # Drawn into itself, QuenlorD picks exactly QuenlorM's pixels, and only it
    # blends.
    if flags == 0
      (Quenlor::QUENLOR_M.call(object_id, numbers) & 0xFF) != 0
    else
      Quenlor.draw(self, self, flags & Quenlor::FILTER != 0 ? 0 : nil, numbers, flags)
    end
  end

  # Rewrites every pixel of this bitmap from `source` (a bitmap of any size,
  # left as it is; this one itself too). `move` is
  # - a Quenlor::Matrix: the source's centre lands on this bitmap's centre
  #   and moves from there as the matrix says (where the moved picture and
  #   this bitmap differ by an odd number of pixels, half a pixel up or left,
  #   so that pixels fall whole); what the source does not cover becomes
  #   transparent;
  # - a Quenlor::Camera for this bitmap's size: the source is the map and
  #   this the screen; the rows above the horizon become transparent;
  # - an Array of nine numbers, which go to the library as they are.
  # Options:
  #   :repeat => true  the source repeats without end, as tiles do;
  #   :smooth => true  blends the four source pixels around each point,
  #                    weighted by their alpha, instead of taking the nearest:
  #                    smoother turns, zooms and grounds, edges that fade over
  #                    one pixel, and no dark fringe from transparent pixels;
  #   :filter => levels  averages all the source pixels each pixel covers,
  #                    from the source's Quenlor::Levels, where the source
  #                    shows smaller than its own size (smooth elsewhere): a
  #                    far ground that stays still instead of shimmering;
  #   :filter => true  the same, the levels made in this call (slower).
  def draw_from!(source, move, options = {})
    return false if disposed? || source.disposed?
    flags = Quenlor.draw_flags(options, 'draw_from!', Quenlor::DRAW_OPTIONS)
    if flags & Quenlor::FILTER != 0
      levels = Quenlor.levels_handle(options[:filter], source, 'draw_from!')
      return false unless levels
    end
    if move.is_a?(Quenlor::Camera)
      camera = move
      unless camera.screen_width == width && camera.screen_height == height
        raise ArgumentError, "the camera's screen is #{camera.screen_width} x " +
                             "#{camera.screen_height}, the bitmap #{width} x #{height}"
      end
      move = camera.matrix(source.width, source.height, options)
    end
    if move.is_a?(Quenlor::Matrix)
      numbers = move.library_matrix(source.width, source.height, width, height,
                                    flags & (Quenlor::SMOOTH | Quenlor::FILTER) != 0).pack('f9')
    else
      numbers = Quenlor.raw_matrix(move, 'draw_from! takes a Quenlor::Matrix, a Quenlor::Camera')
    end
    drawn = Quenlor.draw(self, source, levels, numbers, flags)
    sky = camera && drawn ? Quenlor.rows_behind(numbers, width, height) : 0
    fill_rect(0, 0, width, sky, Color.new(0, 0, 0, 0)) if sky > 0
    drawn
  end
end
