#==============================================================================
# Quenlor: turn, zoom, skew and tilt a Bitmap in place
#------------------------------------------------------------------------------
# Put Quenlor.dll in the game's folder, next to Game.exe, and paste this whole
# script into the script editor, above Main. Then, for any Bitmap:
#
#   bitmap.rotate!(30)                                   # 30 degrees clockwise
#   bitmap.transform!(Quenlor::Matrix.zoom(2).turn(30))  # zoom, then turn
#
# Both change the bitmap itself and keep its size: what moves outside is lost,
# what is uncovered becomes transparent. Every call starts from the pixels the
# bitmap has now, so turning a turned bitmap loses a little more each time:
# keep the original and transform a fresh copy of it instead.
#
# Both return true when the bitmap was transformed and false when it was not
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

  # The library's centre for a width or height: the single nearest
  # extent / 2 - 0.001.
  def self.centre(extent)
    [extent * 0.5 - 0.001].pack('f').unpack('f')[0]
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
    # Where each point of the picture goes: nine Floats, row-major.
    attr_reader :values

    def initialize(values = [1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0])
      unless values.is_a?(Array) && values.size == 9
        raise ArgumentError, 'a Quenlor::Matrix holds nine numbers'
      end
      @values = values.map { |v| Quenlor.number(v, 'every matrix number') }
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
      degrees = Quenlor.number(degrees, 'the angle')
      quarters = degrees / 90.0
      if quarters == quarters.floor
        k = (quarters % 4.0).to_i
        c = [1.0, 0.0, -1.0, 0.0][k]
        s = [0.0, 1.0, 0.0, -1.0][k]
      else
        radians = degrees * Math::PI / 180.0
        c = Math.cos(radians)
        s = Math.sin(radians)
      end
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
    # width x height: the inverse of the moves (from each pixel of the result
    # back to the picture), in the bitmap's stored rows, which run bottom-up,
    # sampling each pixel at its centre. The library adds the centre back
    # before it divides by the third row, which the numbers allow for.
    # Raises SingularMatrix when the moves squash the picture flat.
    def library_matrix(width, height)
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
      # The library measures a pixel's offset from its corner; sample at its
      # centre instead.
      3.times { |i| b[i * 3 + 2] = (b[i * 3 + 2] + 0.5 * b[i * 3]) + 0.5 * b[i * 3 + 1] }
      cx = Quenlor.centre(width)
      cy = Quenlor.centre(height)
      m = [b[0] + cx * b[6], b[1] + cx * b[7], b[2] + cx * (b[8] - 1.0),
           b[3] + cy * b[6], b[4] + cy * b[7], b[5] + cy * (b[8] - 1.0),
           b[6], b[7], b[8]]
      m.each do |v|
        unless v.abs <= SINGLE_MAX
          raise SingularMatrix, "the moves need numbers beyond the library's " +
                                'range (a zoom near 0 or near infinity?)'
        end
      end
      m
    end
  end
end

class Bitmap
  # Turns the bitmap in place about its centre, clockwise for a positive
  # angle, with the library's own turn.
  def rotate!(degrees)
    angle = [Quenlor.number(degrees, 'the angle')].pack('f')
    (Quenlor::QUENLOR_A.call(object_id, angle) & 0xFF) != 0
  end

  # Moves the bitmap's picture in place: `matrix` is a Quenlor::Matrix, or an
  # Array of nine numbers that goes to the library as it is.
  def transform!(matrix)
    if matrix.is_a?(Quenlor::Matrix)
      numbers = matrix.library_matrix(width, height)
    else
      unless matrix.is_a?(Array) && matrix.size == 9
        raise ArgumentError, 'transform! takes a Quenlor::Matrix or nine numbers'
      end
      numbers = matrix.map { |v| Quenlor.number(v, 'every matrix number') }
    end
    (Quenlor::QUENLOR_M.call(object_id, numbers.pack('f9')) & 0xFF) != 0
  end
end
